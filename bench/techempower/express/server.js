// The Express peer of the TechEmpower-style benchmark: the six tests on the
// same PostgreSQL database, with the `pg` module's pool (named, so prepared,
// statements; the queries of one request run at once on the pool's clients).
//
//   node server.js PORT HOST DBPORT DATABASE USER PASSWORD
'use strict';
const express = require('express');
const { Pool } = require('pg');

const [port, host, dbPort, database, user, password] = process.argv.slice(2);
// Idle clients are kept (idleTimeoutMillis 0), as our pool keeps its links, so
// that the database's processes, whose CPU time run.sh reads, live throughout.
const pool = new Pool({
  host, port: Number(dbPort), database, user, password, max: 16, idleTimeoutMillis: 0,
});
// An idle client whose link ends (the database stops at the end of a run) is
// dropped by the pool; without a listener the process would stop on it.
pool.on('error', () => {});

const selectWorld = { name: 'world', text: 'select id, randomnumber from world where id = $1' };
const updateWorld = { name: 'update', text: 'update world set randomnumber = $2 where id = $1' };
const selectFortunes = { name: 'fortunes', text: 'select id, message from fortune' };

const randomId = () => 1 + Math.floor(Math.random() * 10000);

// ?queries=: 1 to 500, 1 when absent or no number.
function queryCount(value) {
  const count = Number.parseInt(value, 10);
  if (Number.isNaN(count) || count < 1) return 1;
  return Math.min(count, 500);
}

async function world(id) {
  const { rows } = await pool.query({ ...selectWorld, values: [id] });
  return { id: rows[0].id, randomNumber: rows[0].randomnumber };
}

const escapes = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const escapeHtml = (text) => text.replace(/[&<>"']/g, (c) => escapes[c]);

const app = express();
app.disable('x-powered-by');
app.disable('etag');

app.get('/te/json', (req, res) => {
  res.json({ message: 'Hello, World!' });
});

app.get('/te/plaintext', (req, res) => {
  res.type('text/plain').send('Hello, World!');
});

app.get('/world/db', async (req, res, next) => {
  try {
    res.json(await world(randomId()));
  } catch (error) {
    next(error);
  }
});

app.get('/world/queries', async (req, res, next) => {
  try {
    const ids = Array.from({ length: queryCount(req.query.queries) }, randomId);
    res.json(await Promise.all(ids.map(world)));
  } catch (error) {
    next(error);
  }
});

app.get('/world/updates', async (req, res, next) => {
  try {
    const ids = Array.from({ length: queryCount(req.query.queries) }, randomId);
    const worlds = await Promise.all(ids.map(world));
    for (const row of worlds) row.randomNumber = randomId();
    await Promise.all(worlds.map((row) =>
      pool.query({ ...updateWorld, values: [row.id, row.randomNumber] })));
    res.json(worlds);
  } catch (error) {
    next(error);
  }
});

app.get('/world/fortunes', async (req, res, next) => {
  try {
    const { rows } = await pool.query(selectFortunes);
    rows.push({ id: 0, message: 'Additional fortune added at request time.' });
    rows.sort((a, b) => (a.message < b.message ? -1 : a.message > b.message ? 1 : 0));
    let html = '<!DOCTYPE html><html><head><title>Fortunes</title></head><body><table>' +
      '<tr><th>id</th><th>message</th></tr>';
    for (const row of rows) {
      html += `<tr><td>${row.id}</td><td>${escapeHtml(row.message)}</td></tr>`;
    }
    html += '</table></body></html>';
    res.type('text/html').send(html);
  } catch (error) {
    next(error);
  }
});

app.listen(Number(port), '127.0.0.1');
