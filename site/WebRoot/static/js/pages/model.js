// Business models: a paged table with add, edit and delete.
"use strict";
(() => {
  const { field, button } = Q;

  const table = Q.pagedTable(document.getElementById("model-table"), {
    columns: [
      { title: "ID", field: "id" },
      { title: "业务名称", field: "name" },
      { title: "业务描述", field: "memo" },
      {
        title: "操作", class: "actions",
        render: (row) => [button("编辑", () => edit(row)), button("删除", () => remove(row), "btn-danger")],
      },
    ],
    load: (page, limit) => Q.json("/model/getdata", { page, limit }),
  });

  function edit(row) {
    Q.frameDialog(`编辑业务 - ${field(row, "name")}`, `/model/edit?id=${encodeURIComponent(field(row, "id"))}`,
      () => table.reload());
  }

  async function remove(row) {
    if (!(await Q.confirm(`删除业务“${field(row, "name")}”？`, "删除"))) return;
    if (await Q.run(() => Q.command("/model/del", { id: field(row, "id") }))) table.reload();
  }

  document.getElementById("add").addEventListener("click", () => Q.frameDialog("添加业务", "/model/edit", () => table.reload()));
  table.reload(true);
})();
