// Shared browser code of the back-office: requests to the controllers, messages,
// dialogs, trees, paged tables and form helpers. Every page loads this file
// first; page scripts use the global Q. Data from the server is always put into
// the page as text (textContent, value), never as markup.
"use strict";

const Q = (() => {
  // The application prefix ("" or "/shop"), written into each page by the server.
  const base = (document.querySelector('meta[name="app-base"]')?.content || "").trim().replace(/\/+$/, "");

  function url(path) {
    return base + path;
  }

  // A link taken from the menu table: site paths get the prefix, web addresses
  // stay, anything else (a "javascript:" text, say) is read as a site path.
  // Leading slashes and backslashes collapse to one, so a stored "//host/page"
  // stays on this site instead of loading another site's page in the frame.
  function menuUrl(link) {
    const text = String(link || "").trim();
    if (/^https?:\/\//i.test(text)) return text;
    return url("/" + text.replace(/^[\/\\\s]+/, ""));
  }

  function goToSignIn() {
    window.top.location.href = url("/user/index");
  }

  // --- requests ----------------------------------------------------------

  class RequestError extends Error {}

  // Posts `data` as form fields and returns the parsed JSON answer, or the text
  // of a text answer. A visitor whose session has ended is redirected by the
  // server to the start page; that sends the whole window to the sign-in page.
  async function post(path, data = {}) {
    const body = new URLSearchParams();
    for (const [name, value] of Object.entries(data)) {
      if (value !== undefined && value !== null) body.append(name, String(value));
    }
    let response;
    try {
      response = await fetch(url(path), { method: "POST", body, credentials: "same-origin" });
    } catch (error) {
      throw new RequestError("无法连接服务器");
    }
    if (response.redirected) {
      goToSignIn();
      throw new RequestError("登录已失效，请重新登录");
    }
    const text = await response.text();
    const isJson = (response.headers.get("Content-Type") || "").includes("json");
    let value = text;
    if (isJson) {
      try {
        value = JSON.parse(text);
      } catch (error) {
        throw new RequestError("服务器返回的数据无法解析");
      }
    }
    if (!response.ok) {
      throw new RequestError((value && value.message) || `服务器错误 (${response.status})`);
    }
    return value;
  }

  // An answer of the form {"code":0,"message":...}: shows the message and
  // returns whether the code was 0.
  async function command(path, data) {
    const answer = await post(path, data);
    const ok = answer && Number(answer.code) === 0;
    toast((answer && answer.message) || (ok ? "操作成功" : "操作失败"), ok ? "ok" : "error");
    return ok;
  }

  // A JSON array or object answer.
  async function json(path, data) {
    const answer = await post(path, data);
    if (answer === null || typeof answer !== "object") throw new RequestError("服务器返回的数据格式不正确");
    return answer;
  }

  // The verification-code field of `form` (its control "vcode" and the
  // picture `picture`): empties the field and shows a new code. A click on the
  // picture renews it too. Every sign-in or registration attempt uses the
  // code up, so a page renews it after each failed one.
  function codePicture(form, picture) {
    async function renew() {
      form.vcode.value = "";
      const image = await run(() => post("/user/vcode"));
      // A data: address; the line breaks inside its Base64 are skipped by the browser.
      if (typeof image === "string" && image.startsWith("data:image/")) picture.src = image;
    }
    picture.addEventListener("click", renew);
    renew();
    return renew;
  }

  // Runs an async step and shows its failure as a message.
  async function run(step) {
    try {
      return await step();
    } catch (error) {
      toast(error instanceof RequestError ? error.message : `页面错误：${error.message}`, "error");
      return undefined;
    }
  }

  // --- rows --------------------------------------------------------------

  // A row member by column name, letter case ignored; "" when absent.
  function field(row, name) {
    if (!row) return "";
    if (name in row) return row[name] ?? "";
    const lower = name.toLowerCase();
    const key = Object.keys(row).find((k) => k.toLowerCase() === lower);
    return key === undefined ? "" : row[key] ?? "";
  }

  // --- DOM helpers -------------------------------------------------------

  // el("button", {class: "btn", onclick: f}, "text", child, ...)
  function el(tag, attributes = {}, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) {
      if (value === undefined || value === null || value === false) continue;
      if (name.startsWith("on")) node.addEventListener(name.slice(2), value);
      else if (name === "class") node.className = value;
      else node.setAttribute(name, value === true ? "" : value);
    }
    for (const child of children.flat()) {
      if (child === undefined || child === null || child === false) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  function button(text, onclick, kind = "") {
    return el("button", { type: "button", class: `btn btn-sm ${kind}`.trim(), onclick }, text);
  }

  // A value the server wrote into the page (a hidden input named param-NAME).
  // A page served without template variables keeps the reference as written;
  // that counts as no value.
  function param(name) {
    const input = document.getElementById(`param-${name}`);
    const value = input ? input.value.trim() : "";
    return value.startsWith("#{") ? "" : value;
  }

  // The row of an answer that holds one row: the row object itself, or an
  // array whose first element it is. null when there is none.
  function firstRow(answer) {
    const row = Array.isArray(answer) ? answer[0] : answer;
    return row && typeof row === "object" ? row : null;
  }

  // A menu icon: the id of a drawing in the site's icon set ("users"), or, for a
  // value that is not such an id, the text itself when it is short (a symbol
  // character). An empty value gives an empty placeholder of the same width.
  function icon(ico) {
    const name = String(ico ?? "").trim();
    if (/^[a-z][a-z0-9-]*$/.test(name)) {
      const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
      const use = document.createElementNS("http://www.w3.org/2000/svg", "use");
      svg.setAttribute("class", "icon");
      svg.setAttribute("aria-hidden", "true");
      use.setAttribute("href", `${url("/static/img/icons.svg")}#${name}`);
      svg.append(use);
      return svg;
    }
    return el("span", { class: "icon", "aria-hidden": "true" }, [...name].length <= 4 ? name : "");
  }

  // The named controls of a form as an object of trimmed texts.
  function formValues(form) {
    const values = {};
    for (const control of form.elements) {
      if (!control.name || control.disabled) continue;
      if ((control.type === "radio" || control.type === "checkbox") && !control.checked) continue;
      values[control.name] = control.value.trim();
    }
    return values;
  }

  // Fills the named controls of a form from a row (column names, case ignored).
  function fillForm(form, row) {
    for (const control of form.elements) {
      if (control.name && control.type !== "password") control.value = field(row, control.name);
    }
  }

  // Checks the controls marked required; shows the first missing one.
  function checkRequired(form) {
    for (const control of form.querySelectorAll("[required]")) {
      if (!control.value.trim()) {
        const label = control.closest(".field")?.querySelector("label")?.textContent || control.name;
        toast(`请填写${label}`, "error");
        control.focus();
        return false;
      }
    }
    return true;
  }

  // --- messages ----------------------------------------------------------

  // Shows a short message; a page in a dialog frame shows it on its host page,
  // so that it stays visible when the dialog closes.
  function toast(message, kind = "") {
    const host = hostQ();
    if (host) {
      host.toast(message, kind);
      return;
    }
    let box = document.querySelector(".toasts");
    if (!box) {
      box = el("div", { class: "toasts", role: "status", "aria-live": "polite" });
      document.body.append(box);
    }
    const item = el("div", { class: `toast ${kind}`.trim() }, message);
    box.append(item);
    setTimeout(() => item.remove(), kind === "error" ? 4000 : 2500);
  }

  // --- dialogs -----------------------------------------------------------

  // Opens a modal dialog; returns {element, body, close}. `onClose` runs once.
  function dialog({ title, content, buttons = [], wide = false, onClose }) {
    const closeButton = el("button", { type: "button", class: "close", "aria-label": "关闭" }, "×");
    const body = el("div", { class: "dialog-body" }, content);
    const foot = buttons.length ? el("div", { class: "dialog-foot" }, buttons) : null;
    const box = el("div", { class: `dialog${wide ? " wide" : ""}`, role: "dialog", "aria-modal": "true" },
      el("div", { class: "dialog-head" }, title, closeButton), body, foot);
    const overlay = el("div", { class: "overlay" }, box);
    let closed = false;
    const close = () => {
      if (closed) return;
      closed = true;
      overlay.remove();
      document.removeEventListener("keydown", onKey);
      if (onClose) onClose();
    };
    const onKey = (event) => {
      if (event.key === "Escape") close();
    };
    closeButton.addEventListener("click", close);
    document.addEventListener("keydown", onKey);
    document.body.append(overlay);
    return { element: box, body, close };
  }

  // Asks a yes-or-no question; resolves to true for yes.
  function confirm(message, yesText = "确定") {
    return new Promise((resolve) => {
      let answer = false;
      const yes = el("button", { type: "button", class: "btn btn-primary" }, yesText);
      const no = el("button", { type: "button", class: "btn" }, "取消");
      const box = dialog({ title: "请确认", content: el("p", {}, message), buttons: [no, yes],
        onClose: () => resolve(answer) });
      yes.addEventListener("click", () => { answer = true; box.close(); });
      no.addEventListener("click", box.close);
      yes.focus();
    });
  }

  // A dialog showing a page of the site in a frame. The framed page calls
  // Q.finish() after saving (the dialog closes and `onDone` runs) or Q.cancel().
  let openFrame = null;
  function frameDialog(title, path, onDone, wide = false) {
    const frame = el("iframe", { src: url(path), title });
    const box = dialog({ title, content: frame, wide, onClose: () => { openFrame = null; } });
    box.body.classList.add("flush");
    openFrame = { close: box.close, onDone };
    // The frame grows and shrinks with the page it shows, up to the dialog's limit.
    frame.addEventListener("load", () => {
      const page = frame.contentDocument?.body;
      if (!page) return;
      const fit = () => { frame.style.height = `${Math.min(page.scrollHeight, window.innerHeight * 0.75)}px`; };
      new frame.contentWindow.ResizeObserver(fit).observe(page);
      fit();
    });
  }

  function frameFinished(saved) {
    const frame = openFrame;
    if (!frame) return;
    frame.close();
    if (saved && frame.onDone) frame.onDone();
  }

  // The Q of the page that shows this page in a dialog frame, if any.
  function hostQ() {
    const host = window.parent !== window ? window.parent.Q : null;
    return host && host.hasOpenFrame() ? host : null;
  }

  // Ends the work of a page shown in a dialog frame; a page opened on its own
  // goes back instead.
  function finish() {
    const host = hostQ();
    if (host) host.frameFinished(true);
    else history.back();
  }

  function cancel() {
    const host = hostQ();
    if (host) host.frameFinished(false);
    else history.back();
  }

  // --- trees -------------------------------------------------------------

  // Renders nested nodes into `container`.
  //   children(node) -> array, label(node) -> text, id(node) -> value
  //   icon(node) -> Node: optional
  //   onSelect(node): makes nodes selectable
  //   checked: a Set of ids; makes nodes checkable (a parent checks its children)
  // Returns {checkedIds(), select(id)}.
  function tree(container, nodes, { children, label, id, icon: nodeIcon, onSelect, checked }) {
    const rows = new Map();
    let selectedRow = null;

    function select(node, row) {
      selectedRow?.classList.remove("selected");
      selectedRow = row;
      row.classList.add("selected");
      onSelect(node);
    }

    function renderLevel(level, parentBox) {
      const list = el("ul", { class: "tree", role: "group" });
      for (const node of level) {
        const kids = children(node) || [];
        const key = String(id(node));
        const sub = kids.length ? renderLevel(kids, null) : null;
        const toggle = el("span", { class: "tree-toggle" }, kids.length ? "▼" : "");
        const box = checked ? el("input", { type: "checkbox", value: key }) : null;
        if (box) box.checked = checked.has(key);
        const row = el("div", { class: "tree-node", "data-id": key }, toggle, box,
          nodeIcon ? nodeIcon(node) : null, el("span", {}, label(node)));
        rows.set(key, row);
        toggle.addEventListener("click", (event) => {
          event.stopPropagation();
          if (!sub) return;
          sub.hidden = !sub.hidden;
          toggle.textContent = sub.hidden ? "▶" : "▼";
        });
        if (box) {
          box.addEventListener("click", (event) => event.stopPropagation());
          box.addEventListener("change", () => {
            sub?.querySelectorAll("input[type=checkbox]").forEach((c) => { c.checked = box.checked; });
            syncParents();
          });
          row.addEventListener("click", () => { box.checked = !box.checked; box.dispatchEvent(new Event("change")); });
        } else if (onSelect) {
          row.addEventListener("click", () => select(node, row));
        }
        list.append(el("li", { role: "treeitem" }, row, sub));
      }
      if (parentBox) parentBox.append(list);
      return list;
    }

    // A parent is checked when one of its children is, so granted children
    // always come with their group.
    function syncParents() {
      const lists = [...container.querySelectorAll("li > ul")].reverse();
      for (const sub of lists) {
        const parentBox = sub.parentElement.querySelector(":scope > .tree-node input[type=checkbox]");
        const childBoxes = [...sub.querySelectorAll(":scope > li > .tree-node input[type=checkbox]")];
        if (parentBox && childBoxes.length) parentBox.checked = childBoxes.some((c) => c.checked);
      }
    }

    container.replaceChildren();
    if (!nodes.length) container.append(el("div", { class: "empty" }, "暂无数据"));
    else renderLevel(nodes, container);
    if (checked) syncParents();

    return {
      checkedIds: () => [...container.querySelectorAll("input[type=checkbox]:checked")].map((c) => c.value),
      select: (key) => {
        const row = rows.get(String(key));
        if (row) row.click();
      },
    };
  }

  // --- paged tables ------------------------------------------------------

  // A table whose rows come one page at a time.
  //   columns: [{title, field} | {title, render(row) -> Node|text}]
  //   load(page, limit) -> Promise<{count, data}>   (pages count from 1)
  //   onRow(row, tr): optional, called for each row shown
  // Returns {reload(toFirstPage)}.
  function pagedTable(container, { columns, load, onRow, limit = 20 }) {
    let page = 1;
    let count = 0;
    const thead = el("thead", {}, el("tr", {}, columns.map((c) => el("th", {}, c.title))));
    const tbody = el("tbody");
    const info = el("span", { class: "muted" });
    const pageInput = el("input", { type: "number", min: "1", "aria-label": "页码" });
    const pagesText = el("span", { class: "muted" });
    const sizeSelect = el("select", { "aria-label": "每页条数" },
      [10, 20, 50, 100].map((n) => el("option", { value: n, selected: n === limit }, `${n} 条/页`)));
    const prev = button("上一页", () => show(page - 1));
    const next = button("下一页", () => show(page + 1));
    const pager = el("div", { class: "pager" }, info, el("span", { class: "spacer" }), sizeSelect,
      prev, pageInput, pagesText, next);
    container.replaceChildren(el("div", { class: "table-wrap" }, el("table", { class: "grid" }, thead, tbody)), pager);

    pageInput.addEventListener("change", () => show(Number(pageInput.value) || 1));
    sizeSelect.addEventListener("change", () => { limit = Number(sizeSelect.value); show(1); });

    const pageCount = () => Math.max(1, Math.ceil(count / limit));

    // Answers can arrive out of order when the pages are clicked quickly; only
    // the latest request is shown.
    let latest = 0;
    async function show(wanted) {
      const ticket = ++latest;
      const target = Math.max(1, Math.min(wanted, count ? pageCount() : wanted));
      const answer = await run(() => load(target, limit));
      if (!answer || ticket !== latest) return;
      page = target;
      count = Number(answer.count) || 0;
      const data = Array.isArray(answer.data) ? answer.data : [];
      // The last page may have emptied (rows deleted): step back to one that has rows.
      if (!data.length && page > pageCount()) return show(pageCount());
      tbody.replaceChildren();
      if (!data.length) {
        tbody.append(el("tr", {}, el("td", { class: "empty", colspan: columns.length }, "暂无数据")));
      }
      for (const row of data) {
        const tr = el("tr", {}, columns.map((c) =>
          el("td", { class: c.class }, c.render ? c.render(row) : String(field(row, c.field)))));
        if (onRow) onRow(row, tr);
        tbody.append(tr);
      }
      info.textContent = `共 ${count} 条`;
      pageInput.value = page;
      pagesText.textContent = `/ ${pageCount()} 页`;
      prev.disabled = page <= 1;
      next.disabled = page >= pageCount();
    }

    return { reload: (toFirstPage = false) => show(toFirstPage ? 1 : page) };
  }

  // Pages through an array held in the browser, for lists the server sends whole.
  function arrayPages(rows) {
    return (page, limit) => Promise.resolve({ count: rows.length, data: rows.slice((page - 1) * limit, page * limit) });
  }

  // Id lists as the permission saves expect them: "[3,5,8]".
  function idList(ids) {
    return `[${ids.join(",")}]`;
  }

  // Flattens the role tree into [{id, label, depth}] for select boxes.
  function flattenTree(nodes, depth = 0, out = []) {
    for (const node of nodes || []) {
      out.push({ id: node.id, label: node.label, depth });
      flattenTree(node.children, depth + 1, out);
    }
    return out;
  }

  // Fills a select box with the roles of a role tree, indented by level.
  function roleOptions(select, roles, selectedId, emptyText) {
    const options = flattenTree(roles).map((r) =>
      el("option", { value: r.id, selected: String(r.id) === String(selectedId) }, `${"　".repeat(r.depth)}${r.label}`));
    if (emptyText) options.unshift(el("option", { value: "" }, emptyText));
    select.replaceChildren(...options);
  }

  return {
    url, menuUrl, post, command, json, run, codePicture, field, el, button, param, formValues, fillForm,
    checkRequired, toast, dialog, confirm, frameDialog, frameFinished, hasOpenFrame: () => openFrame !== null,
    finish, cancel, tree, pagedTable, firstRow, icon, arrayPages, idList, flattenTree, roleOptions,
  };
})();

// Pages shown in a dialog frame reach their host through window.parent.Q.
window.Q = Q;
