// The form of a new factory (no id) or an existing one.
"use strict";
(async () => {
  const form = document.getElementById("factory-form");
  const id = Q.param("id");

  if (id) {
    const row = Q.firstRow(await Q.run(() => Q.json("/device/getfactoryone", { id })));
    if (row) Q.fillForm(form, row);
  }

  document.getElementById("cancel").addEventListener("click", Q.cancel);
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (!Q.checkRequired(form)) return;
    const values = Q.formValues(form);
    if (id) values.id = id;
    if (await Q.run(() => Q.command("/device/savefactory", values))) Q.finish();
  });
})();
