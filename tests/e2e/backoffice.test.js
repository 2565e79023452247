// The back-office in headless Chromium, used as an operator would: sign in
// with the code shown, open every page from the menu, edit the menu, create a
// role with menu rights and a worker in it, sign in as that worker, add a
// factory with devices, page through workers, sign out. Each step leaves a
// screenshot in QUORLIN_E2E_OUT (a temporary folder by default).
//
// The verification code is read from the test build's own controller
// (QUORLIN_E2E_VCODE_PATH, "/test/vcode" by default), which answers the code
// last issued to the session. The administrator signs in as QUORLIN_E2E_ADMIN
// ("admin") with QUORLIN_E2E_PASSWORD (the initial worker password of the
// configuration by default).
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { startServer } = require("./server");

const outDir = process.env.QUORLIN_E2E_OUT || fs.mkdtempSync(path.join(os.tmpdir(), "quorlin-e2e-shots-"));
const vcodePath = process.env.QUORLIN_E2E_VCODE_PATH || "/test/vcode";
const stamp = Date.now().toString(36);

let server;
let browser;
let admin;

before(async () => {
  fs.mkdirSync(outDir, { recursive: true });
  server = await startServer();
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  admin = await newOperator();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  console.log(`screenshots: ${outDir}`);
});

async function newOperator() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "zh-CN" });
  const page = await context.newPage();
  const failures = [];
  page.on("pageerror", (error) => failures.push(error.message));
  return { context, page, failures };
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(outDir, `${name}.png`) });
}

// `withMenu`: wait for the menu too (a user without a role has none).
async function signIn({ page }, username, password, { withMenu = true } = {}) {
  await page.goto(`${server.url}/`);
  await page.waitForURL(/\/user\/index/);
  await page.waitForFunction(() => document.getElementById("vcode-image").src.startsWith("data:image/"));
  const code = (await (await page.request.get(`${server.url}${vcodePath}`)).text()).trim();
  assert.equal(code.length, 4, `verification code "${code}"`);
  await page.fill("#username", username);
  await page.fill("#pwd", password);
  await page.fill("#vcode", code.toLowerCase());
  await page.click("#login-form button[type=submit]");
  await page.waitForURL(/\/main\/index/);
  if (withMenu) await page.locator(".shell-nav a").first().waitFor();
}

// The first path segment of each menu link, in menu order.
function menuSections(page) {
  return page.$$eval(".shell-nav a", (links) =>
    links.map((a) => new URL(a.href).pathname.split("/").filter(Boolean)));
}

// Opens the menu page whose address ends in "/<section>/..." and returns the
// content frame.
async function openSection(page, section) {
  const sections = await menuSections(page);
  const index = sections.findIndex((segments) => segments.includes(section));
  assert.notEqual(index, -1, `no menu entry for ${section} in ${JSON.stringify(sections)}`);
  await page.locator(".shell-nav a").nth(index).click();
  const content = page.frameLocator("#content");
  await content.locator("body").waitFor();
  await page.waitForFunction(() => document.getElementById("content").contentDocument?.readyState === "complete");
  return content;
}

const dialogFrame = (content) => content.frameLocator(".dialog iframe");

async function eventually(check, message, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) assert.fail(typeof message === "function" ? await message() : message);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function expectToast(frame, text) {
  await frame.locator(".toast", { hasText: text }).first().waitFor();
}

test("signs in with the code shown and opens every page of the menu", async () => {
  const { page } = admin;
  await page.goto(`${server.url}/`);
  await page.waitForURL(/\/user\/index/);
  await page.fill("#username", process.env.QUORLIN_E2E_ADMIN || "admin");
  await page.fill("#pwd", "wrong password");
  await page.fill("#vcode", "0000");
  await page.click("#login-form button[type=submit]");
  await expectToast(page, "验证码错误");
  await shot(page, "01-sign-in");

  await signIn(admin, process.env.QUORLIN_E2E_ADMIN || "admin",
    process.env.QUORLIN_E2E_PASSWORD || server.config.BackOffice.InitialPassword);
  const sections = await menuSections(page);
  assert.ok(sections.length >= 6, `menu: ${JSON.stringify(sections)}`);
  for (const [number, link] of (await page.$$(".shell-nav a")).entries()) {
    await link.click();
    await page.waitForFunction(() => document.getElementById("content").contentDocument?.readyState === "complete");
    await page.waitForTimeout(300);
    await shot(page, `02-page-${number + 1}-${sections[number].join("-")}`);
  }
  assert.deepEqual(admin.failures, []);
});

test("adds, edits, moves and deletes a menu entry", async () => {
  const { page } = admin;
  const editor = await openSection(page, "menu");
  const name = `E2E菜单${stamp}`;
  const names = () => editor.locator("#menu-table tbody td:first-child").allTextContents();

  await editor.locator("#menu-table tbody tr.parent").first().getByText("添加子菜单").click();
  await editor.locator("#menu-name").fill(name);
  await editor.locator("#menu-url").fill("/e2e/index");
  await editor.locator(".icon-grid button").nth(2).click();
  await shot(page, "03-menu-add");
  await editor.locator(".dialog-foot").getByText("保存").click();
  await expectToast(editor, "添加成功");
  await editor.locator("#menu-table tr", { hasText: name }).waitFor();

  // A new entry is the last child of its group, so it can move up.
  const before = await names();
  await editor.locator("#menu-table tr", { hasText: name }).getByText("上移").click();
  await expectToast(editor, "操作成功");
  await eventually(async () => (await names()).indexOf(name) < before.indexOf(name),
    async () => `entry did not move up: ${JSON.stringify(before)} -> ${JSON.stringify(await names())}`);

  await editor.locator("#menu-table tr", { hasText: name }).getByText("编辑").click();
  await editor.locator("#menu-name").fill(`${name}改`);
  await editor.locator(".dialog-foot").getByText("保存").click();
  await expectToast(editor, "修改成功");
  await editor.locator("#menu-table tr", { hasText: `${name}改` }).waitFor();
  await shot(page, "04-menu-edited");

  await editor.locator("#menu-table tr", { hasText: `${name}改` }).getByText("删除").click();
  await editor.locator(".dialog-foot").getByText("删除").click();
  await expectToast(editor, "删除成功");
  await editor.locator("#menu-table tr", { hasText: name }).waitFor({ state: "detached" });
});

// A top entry without children shows in the editor, where it can be given a
// child and deleted (the tree of role rights leaves such entries out).
test("lists a new top entry without children, which can then be deleted", async () => {
  const { page } = admin;
  const editor = await openSection(page, "menu");
  const name = `E2E顶级${stamp}`;

  await editor.locator("#add-top").click();
  await editor.locator("#menu-name").fill(name);
  await editor.locator(".dialog-foot").getByText("保存").click();
  await expectToast(editor, "添加成功");
  const top = editor.locator("#menu-table tr.parent", { hasText: name });
  await top.waitFor();
  await editor.locator("#reload").click();
  await top.waitFor();
  await shot(page, "04b-menu-childless-top");

  await top.getByText("添加子菜单").click();
  await editor.locator("#menu-name").fill(`${name}子`);
  await editor.locator("#menu-url").fill("/e2e/child");
  await editor.locator(".dialog-foot").getByText("保存").click();
  await expectToast(editor, "添加成功");
  await editor.locator("#menu-table tr.child", { hasText: `${name}子` }).waitFor();

  await top.getByText("删除").click();
  await editor.locator(".dialog-foot").getByText("删除").click();
  await expectToast(editor, "删除成功");
  await editor.locator("#menu-table tr", { hasText: name }).first().waitFor({ state: "detached" });
  assert.deepEqual(admin.failures, []);
});

const roleName = `E2E角色${stamp}`;
let grantedEntry;

test("creates a role and grants it one menu entry", async () => {
  const { page } = admin;
  const roles = await openSection(page, "role");
  await roles.locator("#add-top").click();
  await roles.locator("#role-name").fill(roleName);
  await roles.locator(".dialog-foot").getByText("保存").click();
  await expectToast(roles, "添加成功");
  await roles.locator(".tree-node.selected", { hasText: roleName }).waitFor();

  await roles.locator("#set-menu").click();
  const rights = dialogFrame(roles);
  const leaf = rights.locator(".tree .tree .tree-node").first();
  await leaf.waitFor();
  grantedEntry = (await leaf.textContent()).trim();
  await leaf.click();
  await shot(page, "05-role-rights");
  await rights.locator("#save").click();
  await expectToast(roles, "保存成功");
  await roles.locator(".overlay").waitFor({ state: "detached" });
});

const workerName = `e2e_${stamp}`;

test("creates a worker in that role, who sees only the granted menu", async () => {
  const { page } = admin;
  const workers = await openSection(page, "worker");
  await workers.locator("#add").click();
  const form = dialogFrame(workers);
  await form.locator("#roleid option", { hasText: roleName }).waitFor({ state: "attached" });
  await form.locator("#username").fill(workerName);
  await form.locator("#realname").fill("测试员工");
  await form.locator("#phone").fill(`139${Date.now().toString().slice(-8)}`);
  await form.locator("#idcard").fill(`E2E${Date.now()}`);
  await form.locator("#roleid").selectOption({ label: roleName });
  await shot(page, "06-worker-add");
  await form.locator("button[type=submit]").click();
  await expectToast(workers, "保存成功");

  const worker = await newOperator();
  await signIn(worker, workerName, server.config.BackOffice.InitialPassword);
  const entries = await worker.page.locator(".shell-nav a").allTextContents();
  assert.deepEqual(entries.map((text) => text.trim()), [grantedEntry]);
  await shot(worker.page, "07-worker-menu");
  await worker.context.close();
});

test("adds a factory and two devices, refusing a duplicate device number", async () => {
  const { page } = admin;
  const devices = await openSection(page, "device");
  const factoryName = `E2E单位${stamp}`;
  await devices.locator("#add-factory").click();
  const factoryForm = dialogFrame(devices);
  await factoryForm.locator("#name").fill(factoryName);
  await factoryForm.locator("#phone").fill(`0755${Date.now().toString().slice(-8)}`);
  await factoryForm.locator("button[type=submit]").click();
  await expectToast(devices, "保存成功");

  // The new factory is on the last page.
  await devices.locator("#factory-table .pager input").fill("9999");
  await devices.locator("#factory-table .pager input").press("Enter");
  await devices.locator("#factory-table tr", { hasText: factoryName }).click();
  await devices.locator("#add-device:not([disabled])").waitFor();

  const addDevice = async (number) => {
    await devices.locator("#add-device").click();
    const form = dialogFrame(devices);
    await form.locator("#DeviceID").fill(number);
    await form.locator("button[type=submit]").click();
  };
  await addDevice("E2E-001");
  await expectToast(devices, "保存成功");
  await addDevice("E2E-002");
  await expectToast(devices, "保存成功");
  await addDevice("E2E-001");
  await expectToast(devices, "该单位下设备编号已存在");
  await shot(page, "08-device-duplicate");
  await dialogFrame(devices).locator("#cancel").click();

  const numbers = await devices.locator("#device-table tbody td:nth-child(2)").allTextContents();
  assert.deepEqual(numbers.sort(), ["E2E-001", "E2E-002"]);
  await shot(page, "09-devices");
});

test("pages through 50 workers", async () => {
  const { page } = admin;
  const prefix = `e2ep${stamp}_`;
  const roles = await (await page.request.post(`${server.url}/role/getdata`)).json();
  const roleid = String(roles.find((role) => role.label === roleName).id);
  for (let i = 0; i < 50; i += 1) {
    const answer = await page.request.post(`${server.url}/worker/save`, {
      form: { username: `${prefix}${i}`, realname: `分页${i}`, sex: "男", phone: `p${stamp}${i}`, idcard: `c${stamp}${i}`, roleid },
    });
    assert.equal((await answer.json()).code, 0);
  }

  const workers = await openSection(page, "worker");
  await workers.locator("input[name=username]").fill(prefix);
  await workers.locator("#search-form button[type=submit]").click();
  await workers.locator(".pager select").selectOption("10");
  await workers.locator(".pager", { hasText: "共 50 条" }).waitFor();
  const seen = new Set();
  for (let pageNumber = 1; pageNumber <= 5; pageNumber += 1) {
    const names = await workers.locator("table.grid tbody td:nth-child(2)").allTextContents();
    assert.equal(names.length, 10, `page ${pageNumber}`);
    names.forEach((name) => seen.add(name));
    if (pageNumber < 5) {
      await workers.locator(".pager").getByText("下一页").click();
      await workers.locator("table.grid tbody td:nth-child(2)", { hasText: names[0] }).waitFor({ state: "detached" });
    }
  }
  assert.equal(seen.size, 50);
  assert.ok(await workers.locator(".pager").getByText("下一页").isDisabled());
  await shot(page, "10-workers-page-5");
});

test("registers on the page with the code shown, then signs in", async () => {
  const visitor = await newOperator();
  const { page } = visitor;
  const name = `reg-${stamp}`;
  await page.goto(`${server.url}/user/userReg`);
  await page.waitForFunction(() => document.getElementById("vcode-image").src.startsWith("data:image/"));
  await page.fill("#username", name);
  await page.fill("#realname", "Registered");
  await page.fill("#pwd", "Reg-pw-1234");
  await page.fill("#pwd2", "Reg-pw-1234");
  // A wrong code is refused and a new picture is drawn.
  await page.fill("#vcode", "0000");
  await page.click("#register-form button[type=submit]");
  await expectToast(page, "验证码错误");
  await eventually(async () => (await page.inputValue("#vcode")) === "", "the code field was not emptied");
  const code = (await (await page.request.get(`${server.url}${vcodePath}`)).text()).trim();
  assert.equal(code.length, 4, `verification code "${code}"`);
  await page.fill("#vcode", code);
  await page.click("#register-form button[type=submit]");
  await expectToast(page, "注册成功");
  await page.waitForURL(/\/user\/index/);
  await shot(page, "11-registered");
  // A registered user holds no role, so no menu entries yet.
  await signIn(visitor, name, "Reg-pw-1234", { withMenu: false });
  assert.deepEqual(visitor.failures, []);
  await visitor.context.close();
});

test("signs out", async () => {
  const { page } = admin;
  await page.click("#sign-out");
  await page.waitForURL(/\/user\/index/);
  const menu = await page.request.get(`${server.url}/main/getmenu`, { maxRedirects: 0 });
  assert.equal(menu.status(), 302);
  await shot(page, "12-signed-out");
  assert.deepEqual(admin.failures, []);
});
