// Workers: a paged table of the back-office users, filtered by role and
// searched by user name, with add, edit and delete.
"use strict";
(async () => {
  const { field, button } = Q;
  const search = document.getElementById("search-form");
  const roleNames = new Map();
  const roleId = () => search.elements.roleid.value || "0";

  const table = Q.pagedTable(document.getElementById("worker-table"), {
    columns: [
      { title: "ID", field: "id" },
      { title: "用户名", field: "username" },
      { title: "姓名", field: "realname" },
      { title: "性别", field: "sex" },
      { title: "手机号", field: "phone" },
      { title: "角色", render: (row) => roleNames.get(String(field(row, "roleid"))) || String(field(row, "roleid")) },
      { title: "创建时间", field: "uptime" },
      {
        title: "操作", class: "actions",
        render: (row) => [button("编辑", () => edit(row)), button("删除", () => remove(row), "btn-danger")],
      },
    ],
    load: (page, limit) => Q.json("/worker/getdata", {
      page, limit, username: search.elements.username.value.trim(), roleid: roleId(),
    }),
  });

  function edit(row) {
    const query = `roleid=${encodeURIComponent(field(row, "roleid"))}&id=${encodeURIComponent(field(row, "id"))}`;
    Q.frameDialog(`编辑员工 - ${field(row, "username")}`, `/worker/edit?${query}`, () => table.reload());
  }

  async function remove(row) {
    if (!(await Q.confirm(`删除员工“${field(row, "username")}”？`, "删除"))) return;
    if (await Q.run(() => Q.command("/worker/del", { id: field(row, "id") }))) table.reload();
  }

  search.addEventListener("submit", (event) => { event.preventDefault(); table.reload(true); });
  search.addEventListener("reset", () => setTimeout(() => table.reload(true)));
  search.elements.roleid.addEventListener("change", () => table.reload(true));
  document.getElementById("add").addEventListener("click", () => {
    const query = roleId() === "0" ? "" : `?roleid=${encodeURIComponent(roleId())}`;
    Q.frameDialog("添加员工", `/worker/add${query}`, () => table.reload());
  });

  const roles = await Q.run(() => Q.json("/role/getdata"));
  if (Array.isArray(roles)) {
    for (const role of Q.flattenTree(roles)) roleNames.set(String(role.id), role.label);
    search.elements.roleid.append(...Q.flattenTree(roles).map((r) =>
      Q.el("option", { value: r.id }, `${"　".repeat(r.depth)}${r.label}`)));
  }
  table.reload(true);
})();
