// The server under test. With QUORLIN_E2E_URL the tests use a server that is
// already running there. Otherwise they start the test build named by
// QUORLIN_E2E_SERVER on a temporary copy of site/ and a free port, after
// creating its tables with --init-db; QUORLIN_E2E_APP (e.g. "/shop") sets the
// application prefix of that copy.
"use strict";

const { execFileSync, spawn } = require("node:child_process");
const { once } = require("node:events");
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");

const sourceDir = process.env.QUORLIN_SOURCE_DIR || path.resolve(__dirname, "../..");

function shippedConfig() {
  return JSON.parse(fs.readFileSync(path.join(sourceDir, "site/Resources/config.json"), "utf8"));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, child, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`server exited with status ${child.exitCode}`);
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1", () => { socket.end(); resolve(true); });
      socket.once("error", () => resolve(false));
    });
    if (open) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`server did not listen on port ${port}`);
}

// Resolves to {url, config, stop()}; url carries the application prefix.
async function startServer() {
  if (process.env.QUORLIN_E2E_URL) {
    return { url: process.env.QUORLIN_E2E_URL.replace(/\/+$/, ""), config: shippedConfig(), stop: async () => {} };
  }
  const binary = process.env.QUORLIN_E2E_SERVER;
  if (!binary) throw new Error("set QUORLIN_E2E_SERVER (the test build) or QUORLIN_E2E_URL");

  const base = fs.mkdtempSync(path.join(os.tmpdir(), "quorlin-e2e-"));
  fs.cpSync(path.join(sourceDir, "site"), base, { recursive: true });
  fs.rmSync(path.join(base, "db"), { recursive: true, force: true });
  fs.mkdirSync(path.join(base, "db"));
  const port = await freePort();
  const app = (process.env.QUORLIN_E2E_APP || "").replace(/\/+$/, "");
  const configPath = path.join(base, "Resources/config.json");
  const config = JSON.parse(fs.readFileSync(configPath, "utf8"));
  config.Server.Port = String(port);
  config.Config.APP = app;
  // The shipped file leaves the initial worker password to --init-db; the
  // tests sign in with one they know.
  if (!config.BackOffice.InitialPassword) config.BackOffice.InitialPassword = "E2e-initial-pw-1";
  fs.writeFileSync(configPath, JSON.stringify(config, null, 2));

  const env = { ...process.env, QUORLIN_LOG_DIR: path.join(base, "Log") };
  // The administrator gets the password the tests sign in with.
  const adminPassword = process.env.QUORLIN_E2E_PASSWORD || config.BackOffice.InitialPassword;
  execFileSync(binary, ["--init-db", "--base", base], {
    stdio: "inherit",
    env: { ...env, QUORLIN_ADMIN_PASSWORD: adminPassword },
  });
  const child = spawn(binary, ["--service", "--base", base], { stdio: ["ignore", "inherit", "inherit"], env });
  try {
    await waitForPort(port, child);
  } catch (error) {
    child.kill("SIGTERM");
    throw error;
  }
  return {
    url: `http://127.0.0.1:${port}${app}`,
    config,
    stop: async () => {
      if (child.exitCode === null) {
        child.kill("SIGTERM");
        await once(child, "exit");
      }
      fs.rmSync(base, { recursive: true, force: true });
    },
  };
}

module.exports = { startServer };
