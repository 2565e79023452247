// The Express peer of the back-office HTTP benchmark: the same two answers as
// quorlin's /worker/getdata (a page of workers) and /main/getmenu (the menu
// tree of the visitor's role), read from the same SQLite file, after the same
// checks: the signed token of the Authorization header and, for the worker
// list, the menu right of the visitor's role.
//
//   node server.js PORT DATABASE TOKEN_KEY
"use strict";

const crypto = require("node:crypto");
const express = require("express");
const Database = require("better-sqlite3");

const [port, file, tokenKey] = process.argv.slice(2);
const db = new Database(file, { readonly: true });

const statements = {
  roleOfUser: db.prepare("select roleid from tb_users where id = ?"),
  menusOfRole: db.prepare("select menus from dict_role where id = ?"),
  workers: db.prepare(
    "select id,username,realname,roleid,sex,phone,idcard,uptime,userstate from tb_users " +
      "order by id limit ? offset ?"),
  workerCount: db.prepare("select count(*) as n from tb_users"),
  topMenus: db.prepare("select * from dict_menu where pid = 0 order by sno"),
  childMenus: db.prepare("select * from dict_menu where pid <> 0 order by sno"),
};

// "YYYY-MM-DD HH:MM:SS" (local time) as a Date.
function localTime(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?: (\d{2}):(\d{2}):(\d{2}))?$/.exec(text);
  if (!m) return null;
  return new Date(+m[1], m[2] - 1, +m[3], +(m[4] || 0), +(m[5] || 0), +(m[6] || 0));
}

// The claims of a token that verifies, else null.
function verify(token) {
  const parts = (token || "").split(".");
  if (parts.length !== 3) return null;
  const expected = crypto.createHmac("sha256", tokenKey).update(`${parts[0]}.${parts[1]}`).digest("base64");
  const given = Buffer.from(parts[2]);
  if (given.length !== expected.length || !crypto.timingSafeEqual(given, Buffer.from(expected))) return null;
  let claims;
  try {
    claims = JSON.parse(Buffer.from(parts[1], "base64").toString("utf8"));
  } catch {
    return null;
  }
  if (claims.exp !== undefined) {
    const expires = localTime(claims.exp);
    if (!expires || expires <= new Date()) return null;
  }
  return claims;
}

function menuIds(list) {
  return new Set((list || "").split(",").map((id) => id.trim()).filter((id) => /^\d+$/.test(id)).map(Number));
}

function allowedIds(userId) {
  const user = statements.roleOfUser.get(userId);
  if (!user) return new Set();
  const role = statements.menusOfRole.get(user.roleid);
  return menuIds(role && role.menus);
}

function hasMenuRight(userId, prefix) {
  const ids = [...allowedIds(userId)];
  if (ids.length === 0) return false;
  const urls = db.prepare(`select url from dict_menu where id in (${ids.join(",")})`).all();
  return urls.some(({ url }) => (url || "").replace(/^\/+/, "").split(/[/?#]/)[0].toLowerCase() === prefix);
}

const app = express();
app.use(express.urlencoded({ extended: false }));

function signedIn(req, res) {
  const claims = verify(req.get("Authorization"));
  if (!claims) res.redirect("/");
  return claims;
}

app.all("/worker/getdata", (req, res) => {
  const claims = signedIn(req, res);
  if (!claims) return;
  if (!hasMenuRight(claims.ID, "worker")) {
    res.status(403).json({ code: -1, message: "没有权限" });
    return;
  }
  const input = { ...req.query, ...req.body };
  const page = Math.max(parseInt(input.page, 10) || 1, 1);
  const limit = Math.max(parseInt(input.limit, 10) || 0, 0);
  const rows = statements.workers.all(limit, (page - 1) * limit);
  const count = statements.workerCount.get().n;
  res.type("application/json; charset=utf-8");
  res.send(`{"code":0, "msg":"获取成功", "count":${count}, "data":${JSON.stringify(rows)}}`);
});

app.all("/main/getmenu", (req, res) => {
  const claims = signedIn(req, res);
  if (!claims) return;
  const allowed = allowedIds(claims.ID);
  const children = statements.childMenus.all().filter((row) => allowed.has(row.id));
  const tree = [];
  for (const top of statements.topMenus.all()) {
    const submenu = children.filter((row) => row.pid === top.id);
    if (submenu.length > 0) tree.push({ ...top, submenu });
  }
  res.json(tree);
});

app.listen(Number(port), "127.0.0.1");
