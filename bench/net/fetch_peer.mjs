// The peer of net_bench: the same sequential GETs with Node's built-in fetch
// (undici, connections kept alive), the same warm-up and check; prints one
// line: the requests per second and the processor time (user plus system) per
// request in microseconds.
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
const cpuBefore = process.cpuUsage();
const start = process.hrtime.bigint();
for (let i = 0; i < requests; i++) check(await get());
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
const cpu = process.cpuUsage(cpuBefore);
console.log(`${(requests / seconds).toFixed(0)} ${((cpu.user + cpu.system) / requests).toFixed(1)}`);
