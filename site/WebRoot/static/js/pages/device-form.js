// The form of a new device of a factory (factoryid) or an existing device (id).
// A device is saved with its key as "ID" and its factory as "FactoryID".
"use strict";
(async () => {
  const form = document.getElementById("device-form");
  const id = Q.param("id");
  let factoryId = Q.param("factoryid");

  if (id) {
    const row = Q.firstRow(await Q.run(() => Q.json("/device/getone", { id })));
    if (row) {
      Q.fillForm(form, row);
      factoryId = String(Q.field(row, "FactoryID"));
    }
  }

  document.getElementById("cancel").addEventListener("click", Q.cancel);
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (!Q.checkRequired(form)) return;
    const values = { ...Q.formValues(form), FactoryID: factoryId };
    if (id) values.ID = id;
    if (await Q.run(() => Q.command("/device/savedevice", values))) Q.finish();
  });
})();
