// The same readability library on jsdom in node, as the anchor the web-view engine is compared
// with. Reads JSON requests from standard input, one a line (or one request without a line
// break), and writes one JSON answer a line to standard output:
//   {"mode": "text", "pages": [{"html": ..., "url": ...}]}
//     -> [{"title", "textContent", "excerpt"} or null, ...]
//   {"mode": "time", "runs": N, "pages": [...]}
//     -> [[milliseconds of each run], ...]   (jsdom's parse plus Readability's parse())
// Run from the source tree's root, where node_modules holds jsdom and the library.
"use strict";

const path = require("path");
const { performance } = require("perf_hooks");

const root = process.env.PELLORA_SOURCE_DIR || process.cwd();
const { JSDOM, VirtualConsole } = require(path.join(root, "node_modules", "jsdom"));
const { Readability } = require(path.join(root, "node_modules", "@mozilla", "readability"));

function extract(page) {
    // Quiet: page scripts never run (jsdom's default), CSS parse errors are not reported.
    const options = { url: page.url, virtualConsole: new VirtualConsole() };
    if (page.contentType !== undefined) options.contentType = page.contentType;
    const input = page.bytes !== undefined ? Buffer.from(page.bytes, "base64") : page.html;
    const dom = new JSDOM(input, options);
    const article = new Readability(dom.window.document).parse();
    dom.window.close();
    return article;
}

function main(request) {
    if (request.mode === "text") {
        return request.pages.map((page) => {
            const article = extract(page);
            return article === null
                ? null
                : { title: article.title, textContent: article.textContent, excerpt: article.excerpt };
        });
    }
    if (request.mode === "time") {
        return request.pages.map((page) => {
            const times = [];
            for (let run = 0; run < request.runs; run += 1) {
                const start = performance.now();
                extract(page);
                times.push(performance.now() - start);
            }
            return times;
        });
    }
    throw new Error("unknown mode " + request.mode);
}

// One request a line, one answer a line, until standard input ends.
let pending = "";
process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk) => {
    pending += chunk;
    for (let end = pending.indexOf("\n"); end >= 0; end = pending.indexOf("\n")) {
        const line = pending.slice(0, end);
        pending = pending.slice(end + 1);
        if (line.trim().length > 0) process.stdout.write(JSON.stringify(main(JSON.parse(line))) + "\n");
    }
});
process.stdin.on("end", () => {
    if (pending.trim().length > 0) process.stdout.write(JSON.stringify(main(JSON.parse(pending))) + "\n");
});
