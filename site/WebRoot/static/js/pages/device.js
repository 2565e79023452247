// Factories and their devices: a paged, searchable table of factories; the
// devices of the chosen factory below it.
"use strict";
(() => {
  const { field, button } = Q;
  const search = document.getElementById("factory-search");
  const deviceTitle = document.getElementById("device-title");
  const deviceHelp = document.getElementById("device-help");
  const addDevice = document.getElementById("add-device");
  let factory = null;
  let factoryRow = null;

  const factories = Q.pagedTable(document.getElementById("factory-table"), {
    limit: 10,
    columns: [
      { title: "单位编号", field: "id" },
      { title: "单位名称", field: "name" },
      { title: "联系电话", field: "phone" },
      {
        title: "操作", class: "actions",
        render: (row) => [button("编辑", () => editFactory(row)), button("删除", () => removeFactory(row), "btn-danger")],
      },
    ],
    load: (page, limit) => Q.json("/device/getfactory", { page, limit, id: search.elements.id.value.trim() }),
    onRow: (row, tr) => {
      const chosen = factory && String(field(row, "id")) === String(field(factory, "id"));
      if (chosen) markChosen(tr);
      tr.classList.add("clickable");
      tr.addEventListener("click", (event) => {
        if (event.target.closest("button")) return;
        markChosen(tr);
        chooseFactory(row);
      });
    },
  });

  // The devices of a factory come whole; the table pages through them here.
  let deviceRows = [];
  const devices = Q.pagedTable(document.getElementById("device-table"), {
    columns: [
      { title: "ID", field: "id" },
      { title: "设备编号", field: "DeviceID" },
      { title: "所属单位", field: "factory" },
      { title: "添加时间", field: "uptime" },
      {
        title: "操作", class: "actions",
        render: (row) => [button("编辑", () => editDevice(row)), button("删除", () => removeDevice(row), "btn-danger")],
      },
    ],
    load: (page, limit) => Q.arrayPages(deviceRows)(page, limit),
  });

  function markChosen(tr) {
    factoryRow?.classList.remove("selected");
    factoryRow = tr;
    tr.classList.add("selected");
  }

  async function chooseFactory(row) {
    factory = row;
    deviceTitle.textContent = `设备 - ${field(row, "name")}`;
    deviceHelp.textContent = "";
    addDevice.disabled = false;
    await loadDevices(true);
  }

  async function loadDevices(toFirstPage = false) {
    if (!factory) return;
    const rows = await Q.run(() => Q.json("/device/getdetail", { factoryid: field(factory, "id") }));
    deviceRows = Array.isArray(rows) ? rows : [];
    devices.reload(toFirstPage);
  }

  function editFactory(row) {
    Q.frameDialog(`编辑单位 - ${field(row, "name")}`, `/device/editfactory?id=${encodeURIComponent(field(row, "id"))}`,
      () => factories.reload());
  }

  async function removeFactory(row) {
    if (!(await Q.confirm(`删除单位“${field(row, "name")}”？其下的设备记录会保留。`, "删除"))) return;
    if (!(await Q.run(() => Q.command("/device/delfactory", { id: field(row, "id") })))) return;
    if (factory && String(field(factory, "id")) === String(field(row, "id"))) {
      factory = null;
      deviceRows = [];
      addDevice.disabled = true;
      deviceTitle.textContent = "设备";
      deviceHelp.textContent = "点击上方的单位查看其设备";
      devices.reload(true);
    }
    factories.reload();
  }

  function editDevice(row) {
    Q.frameDialog(`编辑设备 - ${field(row, "DeviceID")}`, `/device/edit?id=${encodeURIComponent(field(row, "id"))}`,
      () => loadDevices());
  }

  async function removeDevice(row) {
    if (!(await Q.confirm(`删除设备“${field(row, "DeviceID")}”？`, "删除"))) return;
    if (await Q.run(() => Q.command("/device/deldevice", { id: field(row, "id") }))) loadDevices();
  }

  search.addEventListener("submit", (event) => { event.preventDefault(); factories.reload(true); });
  search.addEventListener("reset", () => setTimeout(() => factories.reload(true)));
  document.getElementById("add-factory").addEventListener("click",
    () => Q.frameDialog("添加单位", "/device/addfactory", () => factories.reload()));
  addDevice.addEventListener("click", () => Q.frameDialog(`添加设备 - ${field(factory, "name")}`,
    `/device/add?factoryid=${encodeURIComponent(field(factory, "id"))}`, () => loadDevices()));
  factories.reload(true);
  devices.reload(true);
})();
