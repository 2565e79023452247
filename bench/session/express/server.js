// The Express peer of the session benchmark: GET /bench/session reads the
// counter member of the visitor's session, adds one and stores it, keeping
// sessions in Redis through express-session and connect-redis.
//
//   node server.js PORT REDIS_PORT
'use strict';
const express = require('express');
const session = require('express-session');
const RedisStore = require('connect-redis').default;
const { createClient } = require('redis');

async function main() {
  const client = createClient({ socket: { host: '127.0.0.1', port: Number(process.argv[3]) } });
  await client.connect();
  const app = express();
  app.disable('x-powered-by');
  app.disable('etag');
  app.use(session({
    store: new RedisStore({ client, prefix: 'express:' }),
    secret: 'bench-only-secret',
    resave: false,
    saveUninitialized: false,
    cookie: { maxAge: 30 * 60 * 1000, sameSite: 'lax', httpOnly: true },
  }));
  app.get('/bench/session', (req, res) => {
    req.session.n = String(Number(req.session.n || 0) + 1);
    res.set('Content-Type', 'text/plain; charset=utf-8');
    res.send(req.session.n);
  });
  app.listen(Number(process.argv[2]), '127.0.0.1');
}

main();
