// The Express peer of the CRUD benchmark: the list and one actions of the
// notes application, written by hand with better-sqlite3 over the same SQLite
// file, with the same parameters, checks and JSON answers (bench/crud/run.sh
// compares them before it measures).
//
//   node server.js PORT DATABASE
'use strict';
const express = require('express');
const Database = require('better-sqlite3');

const [port, file] = process.argv.slice(2);
const db = new Database(file, { readonly: true });
const prepared = new Map();

// The statement of `sql`, compiled on its first use.
function statement(sql) {
  if (!prepared.has(sql)) prepared.set(sql, db.prepare(sql));
  return prepared.get(sql);
}

function refuse(res, status, message) {
  res.status(status).json({ code: status, message });
}

// The parameter as trimmed text; '' when absent.
function text(value) {
  return String(value ?? '').trim();
}

// A whole-number parameter: `absent` when it is not given, NaN when it is not one.
function whole(value, absent) {
  if (value === undefined) return absent;
  return /^[+-]?\d+$/.test(text(value)) ? Number(text(value)) : NaN;
}

const app = express();
app.disable('x-powered-by');
app.disable('etag');

app.get('/notes/list', (req, res) => {
  const page = whole(req.query.page, 1);
  if (!(page >= 1)) return refuse(res, 400, "parameter 'page' is not 1 or more");
  const limit = Math.min(whole(req.query.limit, 20), 100);
  if (!(limit >= 1)) return refuse(res, 400, "parameter 'limit' is not 1 or more");
  const sort = text(req.query.sort).toLowerCase() || 'id';
  if (sort !== 'id' && sort !== 'title') {
    return refuse(res, 400, "parameter 'sort' is not one of: id, title");
  }
  const dir = text(req.query.dir).toLowerCase() || 'asc';
  if (dir !== 'asc' && dir !== 'desc') return refuse(res, 400, "parameter 'dir' is not asc or desc");
  // Rows whose title or body holds the search as plain text: % and _ match themselves.
  const search = text(req.query.search);
  const where = search ? " where (title like ? escape '!' or body like ? escape '!')" : '';
  const pattern = `%${search.replace(/[%_!]/g, '!$&')}%`;
  const args = search ? [pattern, pattern] : [];
  const order = sort === 'id' ? `id ${dir}` : `title ${dir},id asc`;
  const count = statement(`select count(*) as n from notes${where}`).get(...args).n;
  const data = statement(`select id,title,body from notes${where} order by ${order} limit ? offset ?`)
    .all(...args, limit, (page - 1) * limit);
  res.json({ code: 0, count, data });
});

app.get('/notes/one', (req, res) => {
  if (req.query.id === undefined) return refuse(res, 400, "parameter 'id' is required");
  const id = whole(req.query.id);
  if (!Number.isSafeInteger(id)) return refuse(res, 400, "parameter 'id' is not a whole 64-bit number");
  const row = statement('select id,title,body from notes where id = ?').get(id);
  if (!row) return refuse(res, 404, `no row of notes has id ${id}`);
  res.json({ code: 0, data: row });
});

app.listen(Number(port), '127.0.0.1');
