#!/usr/bin/env node
// Writes the reference's token ids and decodes of the corpus for the real tokenizers to
// tests/inference/tokenizer/reference/real-tokenizers.json. Run it by hand when corpus.js or a
// package version changes; the tests only read the file.
//
// Modes, per text and tokenizer:
//   plain   added tokens not recognised (the tokenizer built without its added tokens)
//   added   added and special tokens recognised, no post-processor
//   bos     added tokens recognised, with the post-processor (BOS for the families that add one)
// Decodes: "decoded" is the plain ids decoded; "skipped" the added ids decoded without special
// tokens. An entry left out equals its fallback: added -> plain, bos -> prefix + added + suffix,
// decoded -> the text, skipped -> decoded.
// "decodes" adds id sequences of single bytes decoded on their own (invalid and cut-off UTF-8),
// which no text encodes to.
'use strict';

const fs = require('fs');
const path = require('path');
const { corpus } = require('./corpus');
const { root, families, folder, packageVersion, reference, rustLibraryVersion } = require('./tokenizers');

const output = path.join(root, 'tests', 'inference', 'tokenizer', 'reference', 'real-tokenizers.json');

// Byte sequences for "decodes": valid, cut inside a character, and invalid in several ways.
const byteRuns = [
  [0x46, 0xf9],
  [0xe3, 0x81, 0x82],
  [0xe3, 0x81],
  [0xc3, 0x28],
  [0xf0, 0x9f, 0x98],
  [0xed, 0xa0, 0x80],
  [0xff],
  [0x41, 0x80, 0x42],
];

// The printable stand-in of each byte in byte-level vocabularies.
function byteLevelCharacters() {
  const characters = [];
  let next = 256;
  for (let byte = 0; byte < 256; ++byte) {
    const printable = (byte >= 0x21 && byte <= 0x7e) || (byte >= 0xa1 && byte <= 0xac) || byte >= 0xae;
    characters.push(String.fromCodePoint(printable ? byte : next++));
  }
  return characters;
}

function byteTokens(tokenizer, bytes) {
  const byteLevel = byteLevelCharacters();
  return bytes.map((byte) => {
    const fallback = '<0x' + byte.toString(16).toUpperCase().padStart(2, '0') + '>';
    const id = tokenizer.tokenToId(fallback) ?? tokenizer.tokenToId(byteLevel[byte]);
    if (id === null || id === undefined)
      throw new Error(`no token for byte ${byte}`);
    return id;
  });
}

function same(a, b) {
  return a.length === b.length && a.every((value, i) => value === b[i]);
}

// The ids the post-processor puts around a text, found on the first text that has ids.
function around(bos, added) {
  for (let start = 0; start + added.length <= bos.length; ++start)
    if (same(bos.slice(start, start + added.length), added))
      return { prefix: bos.slice(0, start), suffix: bos.slice(start + added.length) };
  throw new Error('the post-processor changed the ids of the text');
}

async function family(family, texts) {
  const { Tokenizer } = reference();
  const file = path.join(folder(family), 'tokenizer.json');
  const full = Tokenizer.fromFile(file);
  const json = JSON.parse(fs.readFileSync(file, 'utf8'));
  const plain = Tokenizer.fromString(JSON.stringify({ ...json, added_tokens: [] }));
  const cases = [];
  let bosAround = null;
  for (const [, text] of texts) {
    const plainIds = (await plain.encode(text, null, { addSpecialTokens: false })).getIds();
    const addedIds = (await full.encode(text, null, { addSpecialTokens: false })).getIds();
    const bosIds = (await full.encode(text, null, { addSpecialTokens: true })).getIds();
    if (!bosAround && addedIds.length > 0)
      bosAround = around(bosIds, addedIds);
    const decoded = await full.decode(plainIds, false);
    const skipped = await full.decode(addedIds, true);
    const entry = { plain: plainIds };
    if (!same(addedIds, plainIds))
      entry.added = addedIds;
    if (!bosAround || !same(bosIds, [...bosAround.prefix, ...addedIds, ...bosAround.suffix]))
      entry.bos = bosIds;
    if (decoded !== text)
      entry.decoded = decoded;
    if (skipped !== decoded)
      entry.skipped = skipped;
    cases.push(entry);
  }
  const decodes = [];
  for (const bytes of byteRuns) {
    const ids = byteTokens(full, bytes);
    decodes.push({ ids, decoded: await full.decode(ids, false) });
  }
  return { package: family.package, bosAround, decodes, cases };
}

// Compact JSON with one text or case per line, so that a changed expectation shows as one line.
function write(document) {
  const lines = [];
  lines.push('{');
  lines.push(`"generator": ${JSON.stringify(document.generator)},`);
  lines.push(`"packages": ${JSON.stringify(document.packages)},`);
  lines.push('"texts": [');
  document.texts.forEach((text, i) => lines.push(JSON.stringify(text) + (i + 1 < document.texts.length ? ',' : '')));
  lines.push('],');
  lines.push('"tokenizers": {');
  const names = Object.keys(document.tokenizers);
  names.forEach((name, n) => {
    const { cases, ...rest } = document.tokenizers[name];
    lines.push(`${JSON.stringify(name)}: {`);
    for (const [key, value] of Object.entries(rest))
      lines.push(`${JSON.stringify(key)}: ${JSON.stringify(value)},`);
    lines.push('"cases": [');
    cases.forEach((entry, i) => lines.push(JSON.stringify(entry) + (i + 1 < cases.length ? ',' : '')));
    lines.push(']');
    lines.push('}' + (n + 1 < names.length ? ',' : ''));
  });
  lines.push('}');
  lines.push('}');
  fs.mkdirSync(path.dirname(output), { recursive: true });
  fs.writeFileSync(output, lines.join('\n') + '\n');
}

async function main() {
  const texts = corpus();
  const packages = {
    '@anush008/tokenizers': packageVersion('@anush008/tokenizers'),
    '@anush008/tokenizers-linux-x64-gnu': packageVersion('@anush008/tokenizers-linux-x64-gnu'),
    'tokenizers (Rust)': rustLibraryVersion(),
  };
  const tokenizers = {};
  for (const f of families) {
    packages[f.package] = packageVersion(f.package);
    tokenizers[f.name] = await family(f, texts);
  }
  write({ generator: 'tools/tokenizer-reference/expected-ids.js', packages, texts, tokenizers });
  console.log(`${texts.length} texts, ${families.length} tokenizers -> ${path.relative(root, output)}`);
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
