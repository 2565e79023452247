// The peer of net_bench: the same sequential GETs with Node's built-in fetch
// (undici, connections kept alive), the same warm-up and check; prints the
// requests per second alone on one line.
//   node fetch_peer.mjs URL [requests]
const url = process.argv[2];
const requests = Number(process.argv[3] ?? 10000);

async function get() {
  const response = await fetch(url);
  return response.text();
}

const expected = await get();
const check = (answer) => {
  if (answer !== expected) {
    console.error('unexpected answer');
    process.exit(1);
  }
};
for (let i = 0; i < 100; i++) check(await get());
const start = process.hrtime.bigint();
for (let i = 0; i < requests; i++) check(await get());
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
console.log((requests / seconds).toFixed(0));
