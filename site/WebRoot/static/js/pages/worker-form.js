// The form of a new worker (add) or an existing one (edit, with an id).
"use strict";
(async () => {
  const form = document.getElementById("worker-form");
  const id = Q.param("id");
  document.getElementById("pwd-hint").textContent = id ? "留空则不修改密码" : "留空则使用系统设置的初始密码";

  const [roles, row] = (await Q.run(() => Promise.all([
    Q.json("/role/getdata"),
    id ? Q.json("/worker/getone", { id }) : null,
  ]))) || [[], null];
  const worker = Q.firstRow(row);
  if (worker) Q.fillForm(form, worker);
  Q.roleOptions(form.elements.roleid, roles, Q.param("roleid") || Q.field(worker, "roleid"), "请选择角色");

  document.getElementById("cancel").addEventListener("click", Q.cancel);
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (!Q.checkRequired(form)) return;
    const values = Q.formValues(form);
    if (id) values.id = id;
    if (await Q.run(() => Q.command("/worker/save", values))) Q.finish();
  });
})();
