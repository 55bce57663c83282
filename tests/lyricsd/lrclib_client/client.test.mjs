// lyricsd's LRCLIB-style API driven through lrclib-api, a published client
// that checks each field's type itself: a catalogue imported from the
// fixture (an LRCLIB-shaped dump, an LRC file, one of our own song files) is
// served on a free loopback port, and every object the client returns is
// compared field by field with what the fixture's sources say. The client is
// pinned in package.json and its lock file; scripts/setup runs npm ci here.
//
//   LYRICSD=build/native/lyricsd/lyricsd node --test client.test.mjs
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
let lrclib;
try {
  lrclib = require("lrclib-api");
} catch (cause) {
  throw new Error(`lrclib-api is not installed in ${here}; run scripts/setup (npm ci)`, { cause });
}
const { Client, NotFoundError } = lrclib;

// The server's start line and how long a start may take.
const listening = /^listening on (\S+):(\d+)$/m;
const start_seconds = 60;

const lyricsd = process.env.LYRICSD;
const work = mkdtempSync(join(tmpdir(), "lyricsd-lrclib-client-"));
let server;
let client;

function run(command, args, options = {}) {
  const done = spawnSync(command, args, { encoding: "utf8", ...options });
  if (done.status !== 0)
    throw new Error(`${command} ${args.join(" ")} failed: ${done.stderr}${done.error ?? ""}`);
  return done;
}

// Starts lyricsd serve on a free port; resolves with its base URL once it
// prints its start line.
function serve(catalogue) {
  return new Promise((resolve, reject) => {
    server = spawn(lyricsd, ["serve", "--catalogue", catalogue, "--port", "0", "--no-log",
      "--threads", "2"], { stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    const timer = setTimeout(() => reject(new Error("lyricsd did not start")), start_seconds * 1000);
    server.on("exit", (code) => reject(new Error(`lyricsd ended (${code}) before it listened`)));
    server.stdout.on("data", (chunk) => {
      out += chunk;
      const found = listening.exec(out);
      if (found) {
        clearTimeout(timer);
        resolve(`http://${found[1]}:${found[2]}`);
      }
    });
  });
}

before(async () => {
  assert.ok(lyricsd, "LYRICSD names the lyricsd program");
  const dump = join(work, "dump.sqlite3");
  run("sqlite3", [dump], { input: readFileSync(join(here, "fixture", "dump.sql"), "utf8") });
  const catalogue = join(work, "catalogue.sqlite");
  run(lyricsd, ["import", "--catalogue", catalogue, dump, join(here, "fixture", "songs")]);
  // The base URL as the client takes it: the server's address and /api.
  client = new Client({ url: `${await serve(catalogue)}/api`, timeoutMs: 10000 });
});

after(() => {
  if (server && server.exitCode === null)
    server.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
});

// The dump's song with synced lyrics, as its rows give it.
const porch = {
  id: 3396226, name: "Don't Wait Up", trackName: "Don't Wait Up", artistName: "Hollis Wren",
  albumName: "Porch Songs", duration: 233.52, instrumental: false,
  plainLyrics: "Don't wait up for me\nthe porch light knows",
  syncedLyrics: "[00:12.30] Don't wait up for me\n[00:15.80] the porch light knows",
};

test("a song by names, without album and duration", async () => {
  const found = await client.findLyrics({ track_name: "Don't Wait Up", artist_name: "Hollis Wren" });
  assert.deepEqual(found, porch);
});

test("a song by names, album and duration (the client sends milliseconds)", async () => {
  const query = { track_name: "Café Noir", artist_name: "Mira Castell",
    album_name: "Rue des Étoiles" };
  const album = await client.findLyrics({ ...query, duration: 201000 });
  assert.equal(album.id, 42);
  assert.equal(album.duration, 201);
  assert.equal(album.plainLyrics, "Un café noir\nthe waiter knows\n\nthe second verse");
  assert.equal(album.syncedLyrics, null);
  const radio = await client.findLyrics({ ...query, duration: 160400 });
  assert.equal(radio.id, 43);
  assert.equal(radio.plainLyrics, "the radio edit");
  // Without a duration: the song the module's search lists, the longest text.
  const listed = await client.findLyrics({ track_name: "Café Noir", artist_name: "Mira Castell" });
  assert.deepEqual(listed, album);
});

test("a miss", async () => {
  await assert.rejects(client.findLyrics({ track_name: "No Such Song", artist_name: "Nobody" }),
    NotFoundError);
  await assert.rejects(client.findLyrics({ track_name: "Café Noir", artist_name: "Mira Castell",
    duration: 180000 }), NotFoundError);
  assert.equal(await client.getSynced({ track_name: "No Such Song", artist_name: "Nobody" }), null);
});

test("a search", async () => {
  const found = await client.searchLyrics({ query: "castell noir" });
  assert.deepEqual(found.map((song) => song.id), [42, 43]);
  const cyrillic = await client.searchLyrics({ track_name: "кукушка" });
  assert.equal(cyrillic.length, 1);
  assert.equal(cyrillic[0].id, 60);
  assert.equal(cyrillic[0].artistName, "Кино");
  assert.equal(cyrillic[0].albumName, "");
  assert.equal(cyrillic[0].plainLyrics, "Песен ещё ненаписанных\nсколько?");
  assert.deepEqual(await client.searchLyrics({ query: "nothing like this" }), []);
});

test("a synced song read as timed lines", async () => {
  // harbour.lrc: [offset:+200] shows every line 0.2 s sooner; the word tags
  // of its second line are gone; its empty timed line has no text to show.
  const lines = await client.getSynced({ track_name: "Harbour", artist_name: "The Lamplighters" });
  assert.deepEqual(lines, [
    { text: "low tide", startTime: 1.0 },
    { text: "the harbour lights", startTime: 3.2 },
    { text: "second verse", startTime: 6.55 },
  ]);
  const timed = await client.getSynced({ track_name: "Don't Wait Up", artist_name: "Hollis Wren" });
  assert.deepEqual(timed, [
    { text: "Don't wait up for me", startTime: 12.3 },
    { text: "the porch light knows", startTime: 15.8 },
  ]);
});

test("one by id", async () => {
  assert.deepEqual(await client.findLyrics({ id: 3396226 }), porch);
  const harbour = await client.findLyrics({ track_name: "Harbour", artist_name: "The Lamplighters" });
  // Not from a dump: an id above every dump's, still a safe integer.
  assert.ok(harbour.id >= 2 ** 52 && Number.isSafeInteger(harbour.id), String(harbour.id));
  assert.equal(harbour.duration, 185);
  assert.equal(harbour.albumName, "Harbour Lights");
  assert.deepEqual(await client.findLyrics({ id: harbour.id }), harbour);
  const instrumental = await client.findLyrics({ id: 50 });
  assert.equal(instrumental.instrumental, true);
  assert.equal(instrumental.plainLyrics, null);
  assert.equal(instrumental.duration, 61);
  assert.deepEqual(await client.getSynced({ id: 50 }), [{ text: "[Instrumental]" }]);
  const own = await client.getUnsynced({ track_name: "Tin Roof", artist_name: "Juniper Vale" });
  assert.deepEqual(own, [{ text: "Rain on the tin roof" }, { text: "all night long" }]);
  await assert.rejects(client.findLyrics({ id: 999999 }), NotFoundError);
});
