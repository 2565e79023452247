// The main frame: the menu tree of the signed-in user on the left, the chosen
// page in the frame on the right. The address keeps the open entry's id after
// "#", so reloading shows the same page again.
"use strict";
(async () => {
  const { el, field } = Q;
  const nav = document.getElementById("menu");
  const frame = document.getElementById("content");
  const title = document.getElementById("page-title");
  const welcome = document.getElementById("welcome");
  const links = new Map();
  let activeLink = null;

  function open(entry, link) {
    activeLink?.classList.remove("active");
    activeLink = link;
    link.classList.add("active");
    title.textContent = field(entry, "menuname");
    welcome.hidden = true;
    frame.hidden = false;
    frame.src = Q.menuUrl(field(entry, "url"));
    history.replaceState(null, "", `#${encodeURIComponent(field(entry, "id"))}`);
  }

  function entryLink(entry) {
    const link = el("a", { href: Q.menuUrl(field(entry, "url")), "data-id": field(entry, "id") },
      Q.icon(field(entry, "ico")), field(entry, "menuname"));
    link.addEventListener("click", (event) => {
      event.preventDefault();
      open(entry, link);
    });
    links.set(String(field(entry, "id")), { entry, link });
    return el("li", {}, link);
  }

  function group(top) {
    const caret = el("span", { class: "caret" }, "▼");
    const head = el("button", { type: "button", "aria-expanded": "true" },
      Q.icon(field(top, "ico")), field(top, "menuname"), caret);
    const box = el("div", { class: "group" }, head, el("ul", {}, (top.submenu || []).map(entryLink)));
    head.addEventListener("click", () => {
      const collapsed = box.classList.toggle("collapsed");
      head.setAttribute("aria-expanded", String(!collapsed));
      caret.textContent = collapsed ? "▶" : "▼";
    });
    return box;
  }

  const menu = await Q.run(() => Q.json("/main/getmenu"));
  if (!Array.isArray(menu)) return;
  if (!menu.length) nav.append(el("div", { class: "empty" }, "没有可用的菜单"));
  nav.append(...menu.map(group));

  const start = links.get(decodeURIComponent(location.hash.slice(1)));
  if (start) open(start.entry, start.link);
})();
