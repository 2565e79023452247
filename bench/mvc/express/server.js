// The Express peer of the MVC benchmark: GET /bench/json answers the same
// 200-byte JSON text as the quorlin action, with the same content type.
'use strict';
const express = require('express');

const head = '{"code":0,"message":"ok","data":{"id":12345,"name":"benchmark","tags":["a","b","c"],"note":"';
const json = head + 'x'.repeat(200 - head.length - 3) + '"}}';

const app = express();
app.disable('x-powered-by');
app.disable('etag');
app.get('/bench/json', (req, res) => {
  res.set('Content-Type', 'application/json; charset=utf-8');
  res.send(json);
});
app.listen(Number(process.argv[2]), '127.0.0.1');
