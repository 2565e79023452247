// Roles: the role tree, adding, renaming and deleting roles, and the three
// permission pages of the chosen role.
"use strict";
(() => {
  const treeBox = document.getElementById("role-tree");
  const heading = document.getElementById("role-title");
  const actions = document.getElementById("role-actions");
  let selected = null;
  let roleTree = null;

  async function load(selectId) {
    const roles = await Q.run(() => Q.json("/role/getdata"));
    if (!Array.isArray(roles)) return;
    selected = null;
    actions.hidden = true;
    heading.textContent = "请选择左侧的角色";
    roleTree = Q.tree(treeBox, roles, {
      children: (node) => node.children,
      label: (node) => node.label,
      id: (node) => node.id,
      onSelect: (node) => {
        selected = node;
        heading.textContent = node.label;
        actions.hidden = false;
      },
    });
    if (selectId !== undefined) roleTree.select(selectId);
  }

  // Asks for a role name; resolves to the text, or null when cancelled.
  function askName(title, current = "") {
    return new Promise((resolve) => {
      const form = document.getElementById("role-form").content.firstElementChild.cloneNode(true);
      form.elements.rolename.value = current;
      const save = Q.el("button", { type: "button", class: "btn btn-primary" }, "保存");
      const cancel = Q.el("button", { type: "button", class: "btn" }, "取消");
      let name = null;
      const box = Q.dialog({ title, content: form, buttons: [cancel, save], onClose: () => resolve(name) });
      const submit = () => {
        if (!Q.checkRequired(form)) return;
        name = form.elements.rolename.value.trim();
        box.close();
      };
      save.addEventListener("click", submit);
      cancel.addEventListener("click", box.close);
      form.addEventListener("submit", (event) => { event.preventDefault(); submit(); });
      form.elements.rolename.focus();
    });
  }

  async function add(parentId) {
    const rolename = await askName(parentId === 0 ? "添加顶级角色" : `添加“${selected.label}”的下级角色`);
    if (rolename === null) return;
    const answer = await Q.run(() => Q.post("/role/add", { rolename, id: parentId }));
    if (!answer) return;
    const ok = Number(answer.code) === 0;
    Q.toast(answer.message || (ok ? "操作成功" : "操作失败"), ok ? "ok" : "error");
    if (ok) load(answer.id);
  }

  async function rename() {
    const role = selected;
    const rolename = await askName("修改角色名称", role.label);
    if (rolename === null) return;
    if (await Q.run(() => Q.command("/role/edit", { id: role.id, rolename }))) load(role.id);
  }

  async function remove() {
    const role = selected;
    if (!(await Q.confirm(`删除角色“${role.label}”及其全部下级角色？`, "删除"))) return;
    if (await Q.run(() => Q.command("/role/del", { id: role.id }))) load();
  }

  function permissions(page, title) {
    Q.frameDialog(`${title} - ${selected.label}`, `/role/${page}?roleid=${encodeURIComponent(selected.id)}`, null, true);
  }

  document.getElementById("add-top").addEventListener("click", () => add(0));
  document.getElementById("add-child").addEventListener("click", () => add(selected.id));
  document.getElementById("rename").addEventListener("click", rename);
  document.getElementById("delete").addEventListener("click", remove);
  document.getElementById("set-menu").addEventListener("click", () => permissions("setmenu", "菜单权限"));
  document.getElementById("set-vxmenu").addEventListener("click", () => permissions("setvxmenu", "VX菜单权限"));
  document.getElementById("set-model").addEventListener("click", () => permissions("setmodel", "业务权限"));
  load();
})();
