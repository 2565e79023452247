// Menu editor, shared by the back-office menu and the VX menu. The page names
// its controller ("/menu", "/vxmenu") and where its tree comes from in the
// body's data attributes.
"use strict";
(() => {
  const { el, field, button } = Q;
  const { controller, tree: treePath, title } = document.body.dataset;
  const tbody = document.querySelector("#menu-table tbody");
  let topEntries = [];
  let icons = [];

  document.getElementById("editor-title").textContent = title;

  async function load() {
    const menu = await Q.run(() => Q.json(treePath));
    if (!Array.isArray(menu)) return;
    topEntries = menu;
    tbody.replaceChildren();
    if (!menu.length) tbody.append(el("tr", {}, el("td", { class: "empty", colspan: 5 }, "暂无菜单")));
    for (const top of menu) {
      tbody.append(row(top, true));
      for (const child of top.submenu || []) tbody.append(row(child, false));
    }
  }

  function row(entry, isTop) {
    const id = field(entry, "id");
    const actions = [
      isTop ? button("添加子菜单", () => edit({ pid: id })) : null,
      button("编辑", () => edit(entry)),
      button("上移", () => move(id, "1")),
      button("下移", () => move(id, "0")),
      button("删除", () => remove(entry, isTop), "btn-danger"),
    ];
    return el("tr", { class: isTop ? "parent" : "child", "data-id": id },
      el("td", {}, field(entry, "menuname")),
      el("td", {}, Q.icon(field(entry, "ico"))),
      el("td", {}, field(entry, "url")),
      el("td", {}, String(field(entry, "sno"))),
      el("td", { class: "actions" }, actions));
  }

  async function move(id, tp) {
    if (await Q.run(() => Q.command(`${controller}/move`, { id, tp }))) load();
  }

  async function remove(entry, isTop) {
    const name = field(entry, "menuname");
    const question = isTop ? `删除菜单“${name}”及其全部子菜单？` : `删除菜单“${name}”？`;
    if (!(await Q.confirm(question, "删除"))) return;
    if (await Q.run(() => Q.command(`${controller}/Del`, { id: field(entry, "id") }))) load();
  }

  async function loadIcons() {
    if (!icons.length) {
      const answer = await Q.run(() => Q.json(`${controller}/geticon`));
      icons = Array.isArray(answer) ? answer : [];
    }
    return icons;
  }

  // Opens the form for a new entry (no id) or an existing one.
  async function edit(entry) {
    const id = String(field(entry, "id") || "0");
    const form = document.getElementById("menu-form").content.firstElementChild.cloneNode(true);
    const parent = form.elements.pid;
    parent.append(el("option", { value: "0" }, "无（顶级菜单）"));
    // Menus have two levels: an entry with children stays at the top.
    const hasChildren = (entry.submenu || []).length > 0;
    for (const top of hasChildren ? [] : topEntries) {
      if (String(field(top, "id")) !== id) parent.append(el("option", { value: field(top, "id") }, field(top, "menuname")));
    }
    Q.fillForm(form, entry);
    parent.value = String(field(entry, "pid") || "0");
    fillIcons(form, await loadIcons());

    const save = el("button", { type: "button", class: "btn btn-primary" }, "保存");
    const cancel = el("button", { type: "button", class: "btn" }, "取消");
    const box = Q.dialog({ title: id === "0" ? "添加菜单" : "编辑菜单", content: form, buttons: [cancel, save] });
    cancel.addEventListener("click", box.close);
    const submit = async () => {
      if (!Q.checkRequired(form)) return;
      if (await Q.run(() => Q.command(`${controller}/save`, { ...Q.formValues(form), id }))) {
        box.close();
        load();
      }
    };
    save.addEventListener("click", submit);
    form.addEventListener("submit", (event) => { event.preventDefault(); submit(); });
    form.elements.menuname.focus();
  }

  function fillIcons(form, choices) {
    const input = form.elements.ico;
    const grid = form.querySelector(".icon-grid");
    const choose = (chosen, value) => {
      grid.querySelectorAll("button").forEach((b) => b.classList.toggle("selected", b === chosen));
      input.value = value;
    };
    const none = el("button", { type: "button", title: "无图标", role: "option" }, "∅");
    none.addEventListener("click", () => choose(none, ""));
    grid.append(none);
    for (const icon of choices) {
      const value = String(field(icon, "ico"));
      const option = el("button", { type: "button", title: field(icon, "name") || value, role: "option" }, Q.icon(value));
      option.addEventListener("click", () => choose(option, value));
      grid.append(option);
      if (value === input.value) option.classList.add("selected");
    }
    if (!input.value) none.classList.add("selected");
  }

  document.getElementById("add-top").addEventListener("click", () => edit({ pid: "0" }));
  document.getElementById("reload").addEventListener("click", load);
  load();
})();
