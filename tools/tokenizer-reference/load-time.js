#!/usr/bin/env node
// load-time.js [--runs N] tokenizer.json...
// Loads each file N times (default 5) with the reference library and prints, as JSON, the
// milliseconds of every load: [{"file": ..., "milliseconds": [...]}]. Only the load itself is
// timed, not Node's start or the library's.
'use strict';

const { reference } = require('./tokenizers');

const args = process.argv.slice(2);
let runs = 5;
if (args[0] === '--runs') {
  runs = Number(args[1]);
  args.splice(0, 2);
}
const { Tokenizer } = reference();
const results = [];
for (const file of args) {
  const milliseconds = [];
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    const tokenizer = Tokenizer.fromFile(file);
    milliseconds.push(Number(process.hrtime.bigint() - start) / 1e6);
    if (tokenizer.getVocabSize(true) === 0)
      throw new Error(`${file} has no vocabulary`);
  }
  results.push({ file, milliseconds });
}
console.log(JSON.stringify(results));
