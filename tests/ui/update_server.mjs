// A local HTTPS server for the update check of the browser tests: a certificate authority made
// with openssl for this run (the host trusts it through ZQX_UPDATE_CA_FILE), a manifest the test
// changes at will, and manifests signed with the key of RFC 8032's first test vector, which is the
// key of test builds.
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";

const SECRET = Buffer.from("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60", "hex");
const PUBLIC = Buffer.from("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "hex");
const KEY = crypto.createPrivateKey({
  key: { kty: "OKP", crv: "Ed25519", d: SECRET.toString("base64url"), x: PUBLIC.toString("base64url") },
  format: "jwk",
});
const LABEL = process.env.HL_UPDATE_LABEL || "hourloom-upd";

function openssl(args) {
  execFileSync("openssl", args, { stdio: "ignore" });
}

function makePki(dir) {
  const p = (name) => path.join(dir, name);
  fs.writeFileSync(p("ext.cnf"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"];
  openssl(["req", "-x509", ...ec, "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "3", "-subj", "/CN=Hourloom UI Test CA",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"]);
  openssl(["req", ...ec, "-keyout", p("server.key"), "-out", p("server.csr"), "-subj", "/CN=127.0.0.1"]);
  openssl(["x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"), "-CAcreateserial",
    "-out", p("server.pem"), "-days", "3", "-extfile", p("ext.cnf")]);
  return { ca: p("ca.pem"), cert: p("server.pem"), key: p("server.key") };
}

// Serves /latest.json (whatever body the test set) and /setup.run (an installer that writes its
// arguments to the marker file). Returns {url, ca, marker, serve(body), signed(version), requests, close}.
export async function startUpdateServer() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "hl-upd-"));
  const pki = makePki(dir);
  const marker = path.join(dir, "marker");
  const installer = Buffer.from(`#!/bin/sh\nprintf '%s\\n' "$@" > '${marker}'\n`);
  let manifest = "{}";
  const requests = [];
  const server = https.createServer({ cert: fs.readFileSync(pki.cert), key: fs.readFileSync(pki.key) }, (req, res) => {
    requests.push(req.url);
    const url = new URL(req.url, "https://127.0.0.1");
    if (url.pathname === "/latest.json") {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(manifest);
    } else if (url.pathname === "/setup.run") {
      res.writeHead(200, { "Content-Type": "application/octet-stream" });
      res.end(installer);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `https://127.0.0.1:${server.address().port}`;
  const signed = (version) => {
    const sha256 = crypto.createHash("sha256").update(installer).digest("hex");
    const sig = crypto.sign(null, Buffer.from(LABEL + version + "|" + sha256), KEY).toString("base64");
    return JSON.stringify({ version, url: base + "/setup.run", sha256, sig, notes: "Faster reports." });
  };
  return {
    url: base + "/latest.json",
    ca: pki.ca,
    marker,
    requests,
    serve: (body) => { manifest = body; },
    signed,
    close: async () => {
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
