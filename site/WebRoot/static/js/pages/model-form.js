// The form of a new business model (no id) or an existing one.
"use strict";
(async () => {
  const form = document.getElementById("model-form");
  const id = Q.param("id");

  if (id) {
    const row = Q.firstRow(await Q.run(() => Q.json("/model/getone", { id })));
    if (row) Q.fillForm(form, row);
  }

  document.getElementById("cancel").addEventListener("click", Q.cancel);
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (!Q.checkRequired(form)) return;
    const values = Q.formValues(form);
    if (id) values.id = id;
    if (await Q.run(() => Q.command("/model/save", values))) Q.finish();
  });
})();
