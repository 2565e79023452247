// A role's permission page: a check tree of the back-office menu, the VX menu
// or the business models, saved as the list of checked ids.
"use strict";
(async () => {
  const { field } = Q;
  const roleId = Q.param("roleid");

  // Business models come a page at a time; the check list needs them all.
  async function allModels() {
    const rows = [];
    for (let page = 1; ; page += 1) {
      const answer = await Q.json("/model/getdata", { page, limit: 500 });
      const data = Array.isArray(answer.data) ? answer.data : [];
      rows.push(...data);
      if (!data.length || rows.length >= Number(answer.count)) return rows;
    }
  }

  const menuTree = { children: (node) => node.submenu, label: (node) => field(node, "menuname") };
  const kinds = {
    menu: { ...menuTree, load: () => Q.json("/role/getmenu"), column: "menus", save: "/role/savemenurole" },
    vxmenu: { ...menuTree, load: () => Q.json("/role/getvxmenu"), column: "vxmenus", save: "/role/savevxmenurole" },
    model: {
      children: () => [], label: (node) => field(node, "name"), load: allModels, column: "model", save: "/role/savemodelrole",
    },
  };
  const kind = kinds[document.body.dataset.kind];
  const treeBox = document.getElementById("permission-tree");

  const loaded = await Q.run(() => Promise.all([kind.load(), Q.json("/role/getrole", { roleid: roleId })]));
  if (!loaded) return;
  const [items, role] = loaded;
  const granted = new Set(String(field(Q.firstRow(role), kind.column)).split(",").map((id) => id.trim()).filter(Boolean));
  const checks = Q.tree(treeBox, Array.isArray(items) ? items : [], {
    children: kind.children, label: kind.label, id: (n) => field(n, "id"),
    icon: kind.column === "model" ? null : (n) => Q.icon(field(n, "ico")),
    checked: granted,
  });

  const setAll = (value) => {
    treeBox.querySelectorAll("input[type=checkbox]").forEach((box) => { box.checked = value; });
  };
  document.getElementById("check-all").addEventListener("click", () => setAll(true));
  document.getElementById("check-none").addEventListener("click", () => setAll(false));
  document.getElementById("cancel").addEventListener("click", Q.cancel);
  document.getElementById("save").addEventListener("click", async () => {
    const ids = checks.checkedIds();
    // The server leaves the permissions unchanged for an empty list, so saving
    // nothing would look like success while changing nothing.
    if (!ids.length) {
      Q.toast("请至少勾选一项", "error");
      return;
    }
    if (await Q.run(() => Q.command(kind.save, { roleid: roleId, data: Q.idList(ids) }))) Q.finish();
  });
})();
