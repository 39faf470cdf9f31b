// Body of the function the readability engine calls once per page, with `pageURL`, after the
// Readability library was evaluated in the same script world. The engine puts the constants in
// front of it (limits, SITE_HOSTS). It reads the page back out of the wrapper's inert template,
// parses it into a document in which nothing runs, collects metadata, strips everything that could
// run or load, runs Readability and returns one JSON text; every failure is returned as
// {"__error": message}, never thrown.

const EXECUTABLE_SELECTOR =
    "iframe, frame, frameset, portal, object, embed, applet, form, base, link, style, script, noscript";
const FORM_CONTROL_SELECTOR = "button, input, select, textarea";
const DANGEROUS_META_SELECTOR = 'meta[http-equiv="refresh" i], meta[http-equiv="content-security-policy" i]';
const HIDDEN_STYLE = /(?:^|;)\s*(?:display\s*:\s*none|visibility\s*:\s*hidden)(?:\s*!important)?\s*(?:;|$)/i;
const ARTICLE_TYPES = new Set(["NewsArticle", "Article", "BlogPosting", "ReportageNewsArticle", "TechArticle"]);
const RAW_TEXT_ELEMENTS = new Set(["script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"]);

// ---- Characters -------------------------------------------------------------------------------

// Made on first use: most pages never need it.
let graphemeSegmenter;

function nativeSegmenter() {
    if (graphemeSegmenter === undefined) {
        graphemeSegmenter = typeof Intl === "object" && Intl !== null && typeof Intl.Segmenter === "function"
            ? new Intl.Segmenter(undefined, { granularity: "grapheme" })
            : null;
    }
    return graphemeSegmenter;
}

// Text made only of characters that never join a neighbour into one cluster (no CR, combining or
// spacing marks, joiners, prepended marks, conjoining jamo, surrogates): every UTF-16 unit of it is
// one character, under either segmenter. Most article text is, and segmenting it is slow.
const SINGLE_UNIT_TEXT =
    /^[\t\n\x20-\x7E\u00A0-\u02FF\u0370-\u0482\u048A-\u058F\u1E00-\u1EFF\u2000-\u200A\u2010-\u2027\u2030-\u205F\u3000-\u3029\u3030-\u3098\u309B-\u30FF\u3400-\u4DBF\u4E00-\u9FFF\uAC00-\uD7A3\uFF01-\uFF9D]*$/;

function isSingleUnitText(text) {
    return SINGLE_UNIT_TEXT.test(text);
}

const CONTROL = /^[\p{Cc}\p{Zl}\p{Zp}\u00AD\u061C\u180E\u200B\u200E\u200F\u202A-\u202E\u2060-\u206F\uFEFF]$/u;
// Grapheme_Extend with the emoji modifiers: the characters that extend a cluster.
const EXTEND = /^[\p{Grapheme_Extend}\p{Emoji_Modifier}]$/u;
const SPACING_MARK = /^\p{Mc}$/u;
const PICTOGRAPHIC = /^\p{Extended_Pictographic}$/u;
const REGIONAL_INDICATOR = /^\p{Regional_Indicator}$/u;
const PREPEND = new Set([0x06DD, 0x070F, 0x08E2, 0x0D4E, 0x110BD, 0x110CD, 0x1193F, 0x11941, 0x11A3A, 0x11D46, 0x11F02,
    0x113D1]);

function isPrepend(cp) {
    return PREPEND.has(cp) || (cp >= 0x0600 && cp <= 0x0605) || (cp >= 0x0890 && cp <= 0x0891)
        || (cp >= 0x111C2 && cp <= 0x111C3) || (cp >= 0x11A84 && cp <= 0x11A89);
}

function hangulKind(cp) {
    if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0xA960 && cp <= 0xA97C)) return "L";
    if ((cp >= 0x1160 && cp <= 0x11A7) || (cp >= 0xD7B0 && cp <= 0xD7C6)) return "V";
    if ((cp >= 0x11A8 && cp <= 0x11FF) || (cp >= 0xD7CB && cp <= 0xD7FB)) return "T";
    if (cp >= 0xAC00 && cp <= 0xD7A3) return (cp - 0xAC00) % 28 === 0 ? "LV" : "LVT";
    return null;
}

function isControl(character) {
    return CONTROL.test(character);
}

// Whether there is no break between the code points `previous` and `current`; `points` are the
// code points so far, current last.
function joins(points, riCount) {
    const previous = points[points.length - 2];
    const current = points[points.length - 1];
    if (previous.cp === 0x0D && current.cp === 0x0A) return true;
    if (isControl(previous.text) || isControl(current.text) || previous.cp === 0x0D || previous.cp === 0x0A
        || current.cp === 0x0D || current.cp === 0x0A)
        return false;
    const before = hangulKind(previous.cp);
    const after = hangulKind(current.cp);
    if (before === "L" && (after === "L" || after === "V" || after === "LV" || after === "LVT")) return true;
    if ((before === "LV" || before === "V") && (after === "V" || after === "T")) return true;
    if ((before === "LVT" || before === "T") && after === "T") return true;
    if (EXTEND.test(current.text) || current.cp === 0x200D || SPACING_MARK.test(current.text) || isPrepend(previous.cp))
        return true;
    if (PICTOGRAPHIC.test(current.text) && previous.cp === 0x200D) {
        let index = points.length - 3;
        while (index >= 0 && EXTEND.test(points[index].text)) index -= 1;
        return index >= 0 && PICTOGRAPHIC.test(points[index].text);
    }
    if (REGIONAL_INDICATOR.test(previous.text) && REGIONAL_INDICATOR.test(current.text)) return riCount % 2 !== 0;
    return false;
}

// The UTF-16 end index of every character of `text`, in order.
function* fallbackBoundaries(text) {
    const points = [];
    let riCount = 0;
    let index = 0;
    for (const character of text) {
        const point = { cp: character.codePointAt(0), text: character };
        if (points.length === 0) {
            points.push(point);
            riCount = REGIONAL_INDICATOR.test(character) ? 1 : 0;
        } else {
            points.push(point);
            if (joins(points, riCount)) {
                if (REGIONAL_INDICATOR.test(character)) riCount += 1;
                else if (!EXTEND.test(character) && point.cp !== 0x200D) riCount = 0;
            } else {
                yield index;
                points.splice(0, points.length - 1);
                riCount = REGIONAL_INDICATOR.test(character) ? 1 : 0;
            }
        }
        index += character.length;
    }
    if (points.length > 0) yield index;
}

function* graphemeBoundaries(text) {
    const segmenter = nativeSegmenter();
    if (segmenter === null) {
        yield* fallbackBoundaries(text);
        return;
    }
    for (const segment of segmenter.segment(text)) yield segment.index + segment.segment.length;
}

// Characters of `text`; with `stop`, counting ends as soon as the count exceeds it.
function characterCount(text, stop) {
    if (isSingleUnitText(text)) return stop !== undefined ? Math.min(text.length, stop + 1) : text.length;
    let count = 0;
    for (const _ of graphemeBoundaries(text)) {
        count += 1;
        if (stop !== undefined && count > stop) break;
    }
    return count;
}

// The first `cap` characters of a string (all of it when it is shorter), else null.
function cutToCap(value, cap) {
    if (typeof value !== "string") return null;
    if (value.length <= cap) return value;
    if (isSingleUnitText(value)) return value.slice(0, cap);
    let count = 0;
    for (const end of graphemeBoundaries(value)) {
        count += 1;
        if (count === cap) return value.slice(0, end);
    }
    return value;
}

// A URL is kept whole or not at all.
function urlWithinCap(value) {
    return value !== null && characterCount(value, MAX_URL_CHARACTERS) > MAX_URL_CHARACTERS ? null : value;
}

// `text` in chunks of `size` characters, the last one shorter, and its count of characters.
function characterChunks(text, size) {
    const chunks = [];
    if (isSingleUnitText(text)) {
        for (let start = 0; start < text.length; start += size) chunks.push(text.slice(start, start + size));
        return { chunks, count: text.length };
    }
    let start = 0;
    let count = 0;
    let total = 0;
    let end = 0;
    for (end of graphemeBoundaries(text)) {
        count += 1;
        total += 1;
        if (count === size) {
            chunks.push(text.slice(start, end));
            start = end;
            count = 0;
        }
    }
    if (count > 0) chunks.push(text.slice(start, end));
    return { chunks, count: total };
}

// Every run of whitespace as one space, trimmed; null when empty or not a string.
function normalized(value) {
    if (typeof value !== "string") return null;
    const text = value.replace(/\s+/gu, " ").trim();
    return text.length > 0 ? text : null;
}

function firstPresent(...values) {
    for (const value of values) if (value !== null && value !== undefined) return value;
    return null;
}

// ---- Inert script records ---------------------------------------------------------------------

function isAsciiLetter(character) {
    return character !== undefined && /^[A-Za-z]$/.test(character);
}

function isTagWhitespace(character) {
    return character === "\t" || character === "\n" || character === "\f" || character === "\r" || character === " ";
}

// Index just after a comment whose "<!--" ends before `from`, as the HTML tokenizer ends it.
function findCommentEnd(source, from) {
    const length = source.length;
    let state = "start";
    let index = from;
    while (index < length) {
        const c = source[index];
        switch (state) {
        case "start":
            if (c === "-") state = "startDash";
            else if (c === ">") return index + 1;
            else { state = "comment"; continue; }
            break;
        case "startDash":
            if (c === "-") state = "end";
            else if (c === ">") return index + 1;
            else { state = "comment"; continue; }
            break;
        case "comment":
            if (c === "<") state = "lessThan";
            else if (c === "-") state = "endDash";
            break;
        case "lessThan":
            if (c === "!") state = "bang";
            else if (c !== "<") { state = "comment"; continue; }
            break;
        case "bang":
            if (c === "-") state = "bangDash";
            else { state = "comment"; continue; }
            break;
        case "bangDash":
            if (c === "-") state = "bangDashDash";
            else { state = "endDash"; continue; }
            break;
        case "bangDashDash":
            state = "end";
            continue;
        case "endDash":
            if (c === "-") state = "end";
            else { state = "comment"; continue; }
            break;
        case "end":
            if (c === ">") return index + 1;
            if (c === "!") state = "endBang";
            else if (c !== "-") { state = "comment"; continue; }
            break;
        case "endBang":
            if (c === "-") state = "endDash";
            else if (c === ">") return index + 1;
            else { state = "comment"; continue; }
            break;
        }
        index += 1;
    }
    return length;
}

// Index of the first ">" at or after `from` outside quotes, or -1.
function findTagEnd(source, from) {
    let quote = null;
    for (let index = from; index < source.length; index += 1) {
        const c = source[index];
        if (quote !== null) {
            if (c === quote) quote = null;
        } else if (c === '"' || c === "'") {
            quote = c;
        } else if (c === ">") {
            return index;
        }
    }
    return -1;
}

function findRawTextClose(source, name, from) {
    let index = source.indexOf("</", from);
    while (index >= 0) {
        const after = source[index + 2 + name.length];
        if (source.substr(index + 2, name.length).toLowerCase() === name
            && (after === ">" || after === "/" || isTagWhitespace(after)))
            return index;
        index = source.indexOf("</", index + 1);
    }
    return -1;
}

// The first "type" attribute of a start tag's attribute text: its value, "" without one, null
// when there is none.
function typeAttribute(attributes) {
    let index = 0;
    const length = attributes.length;
    while (index < length) {
        const c = attributes[index];
        if (isTagWhitespace(c) || c === "/") { index += 1; continue; }
        const nameStart = index;
        while (index < length && !isTagWhitespace(attributes[index]) && attributes[index] !== "/"
            && attributes[index] !== "=" && attributes[index] !== ">")
            index += 1;
        const name = attributes.slice(nameStart, index).toLowerCase();
        while (index < length && isTagWhitespace(attributes[index])) index += 1;
        let value = "";
        if (attributes[index] === "=") {
            index += 1;
            while (index < length && isTagWhitespace(attributes[index])) index += 1;
            const quote = attributes[index];
            if (quote === '"' || quote === "'") {
                const close = attributes.indexOf(quote, index + 1);
                value = attributes.slice(index + 1, close < 0 ? length : close);
                index = close < 0 ? length : close + 1;
            } else {
                const valueStart = index;
                while (index < length && !isTagWhitespace(attributes[index]) && attributes[index] !== ">") index += 1;
                value = attributes.slice(valueStart, index);
            }
        }
        if (name === "type") return value;
        if (index === nameStart) index += 1;
    }
    return null;
}

// The inline scripts outside templates, with their type and raw text, as the tokenizer sees them
// (the working document has them, but DOMParser keeps no record of which ran where).
function collectScriptRecords(source) {
    const records = [];
    const length = source.length;
    let templateDepth = 0;
    let index = 0;
    while (index < length) {
        const open = source.indexOf("<", index);
        if (open < 0) break;
        if (source.startsWith("<!--", open)) {
            index = findCommentEnd(source, open + 4);
            continue;
        }
        const next = source[open + 1];
        if (next === "!" || next === "?") {
            if (next === "!" && source.substr(open + 2, 7).toLowerCase() === "doctype") {
                const end = findTagEnd(source, open + 9);
                index = end < 0 ? length : end + 1;
            } else {
                const end = source.indexOf(">", open + 2);
                index = end < 0 ? length : end + 1;
            }
            continue;
        }
        const closing = next === "/";
        const nameStart = closing ? open + 2 : open + 1;
        if (!isAsciiLetter(source[nameStart])) {
            if (closing) {
                const end = source.indexOf(">", nameStart);
                index = end < 0 ? length : end + 1;
            } else {
                index = open + 1;
            }
            continue;
        }
        let nameEnd = nameStart;
        while (nameEnd < length && /[A-Za-z0-9:-]/.test(source[nameEnd])) nameEnd += 1;
        const name = source.slice(nameStart, nameEnd).toLowerCase();
        const after = source[nameEnd];
        if (!(after === ">" || after === "/" || isTagWhitespace(after))) {
            index = nameEnd;
            continue;
        }
        const tagEnd = findTagEnd(source, nameEnd);
        if (tagEnd < 0) break;
        if (closing) {
            if (name === "template" && templateDepth > 0) templateDepth -= 1;
            index = tagEnd + 1;
            continue;
        }
        if (name === "template") {
            templateDepth += 1;
            index = tagEnd + 1;
            continue;
        }
        if (name === "plaintext") break;
        if (RAW_TEXT_ELEMENTS.has(name)) {
            const contentStart = tagEnd + 1;
            const close = findRawTextClose(source, name, contentStart);
            if (name === "script" && templateDepth === 0) {
                records.push({
                    type: typeAttribute(source.slice(nameEnd, tagEnd)),
                    text: source.slice(contentStart, close < 0 ? length : close),
                });
            }
            if (close < 0) break;
            const closeEnd = findTagEnd(source, close + 2 + name.length);
            index = closeEnd < 0 ? length : closeEnd + 1;
            continue;
        }
        index = tagEnd + 1;
    }
    return records;
}

// ---- Metadata ---------------------------------------------------------------------------------

function webURL(text) {
    try {
        const url = new URL(text);
        return url.protocol === "http:" || url.protocol === "https:" ? url : null;
    } catch (_) {
        return null;
    }
}

// The value resolved against the page, when that gives an http or https URL.
function resolvedURL(value, base) {
    const text = normalized(value);
    if (text === null || base === null) return null;
    try {
        const url = new URL(text, base);
        return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
    } catch (_) {
        return null;
    }
}

// Every object in a parsed JSON-LD value, in document order, "@graph" values walked in turn.
function jsonLdObjects(root) {
    const objects = [];
    const pending = [root];
    while (pending.length > 0) {
        const value = pending.pop();
        if (Array.isArray(value)) {
            for (let index = value.length - 1; index >= 0; index -= 1) pending.push(value[index]);
        } else if (value !== null && typeof value === "object") {
            objects.push(value);
            if (Object.prototype.hasOwnProperty.call(value, "@graph")) pending.push(value["@graph"]);
        }
    }
    return objects;
}

function isArticleLike(candidate) {
    const declared = candidate["@type"];
    const types = typeof declared === "string" ? [declared] : Array.isArray(declared) ? declared : [];
    return types.some((type) => {
        if (typeof type !== "string") return false;
        let name = type.trim();
        if (name.endsWith("/")) name = name.slice(0, -1);
        name = name.slice(Math.max(name.lastIndexOf("/"), name.lastIndexOf("#")) + 1);
        return ARTICLE_TYPES.has(name);
    });
}

function jsonLdMetadata(records) {
    const candidates = [];
    for (const record of records) {
        if (record.type === null || record.type.trim().toLowerCase() !== "application/ld+json") continue;
        if (characterCount(record.text, MAX_JSON_LD_CHARACTERS) > MAX_JSON_LD_CHARACTERS) continue;
        let parsed;
        try {
            parsed = JSON.parse(record.text);
        } catch (_) {
            continue;
        }
        for (const object of jsonLdObjects(parsed)) {
            if (normalized(object.headline) !== null || normalized(object.description) !== null
                || normalized(object.datePublished) !== null || object.image)
                candidates.push(object);
        }
    }
    let best = null;
    let bestRank = 4;
    for (const candidate of candidates) {
        const complete = normalized(candidate.headline) !== null && normalized(candidate.description) !== null;
        const articleLike = isArticleLike(candidate);
        const rank = articleLike ? (complete ? 0 : 1) : complete ? 2 : 3;
        if (rank < bestRank) {
            best = candidate;
            bestRank = rank;
        }
    }
    if (best === null) return null;
    let image = best.image;
    if (Array.isArray(image)) image = image[0];
    else if (image !== null && typeof image === "object") image = image.url;
    return {
        headline: normalized(best.headline),
        description: normalized(best.description),
        datePublished: normalized(best.datePublished),
        image: image === undefined ? null : image,
    };
}

function metaContent(doc, selector) {
    const element = doc.querySelector(selector);
    return element === null ? null : normalized(element.getAttribute("content"));
}

// Texts are cut to their caps; a URL over its cap is dropped.
function collectMetadata(doc, records, base) {
    const jsonLd = jsonLdMetadata(records) || {};
    const icon = doc.querySelector('link[rel~="icon" i]');
    return {
        title: cutToCap(firstPresent(metaContent(doc, 'meta[property="og:title" i]'), jsonLd.headline,
            normalized(doc.title)), MAX_FIELD_CHARACTERS),
        description: cutToCap(firstPresent(metaContent(doc, 'meta[property="og:description" i]'),
            metaContent(doc, 'meta[name="description" i]'), jsonLd.description), MAX_EXCERPT_CHARACTERS),
        faviconURL: urlWithinCap(firstPresent(icon === null ? null : resolvedURL(icon.getAttribute("href"), base),
            resolvedURL("/favicon.ico", base))),
        imageURL: urlWithinCap(firstPresent(resolvedURL(metaContent(doc, 'meta[property="og:image" i]'), base),
            resolvedURL(jsonLd.image, base))),
        publishedTime: cutToCap(firstPresent(metaContent(doc, 'meta[property="article:published_time" i]'),
            jsonLd.datePublished), MAX_FIELD_CHARACTERS),
    };
}

// ---- Sanitisation -----------------------------------------------------------------------------

function isUnsafeAttribute(name) {
    return name.startsWith("on") || name === "srcdoc" || name === "style" || URL_ATTRIBUTES.has(name);
}

// A form goes, its content stays: some sites put the whole page inside one form. Its controls go
// with it.
function unwrapForms(doc) {
    for (const form of Array.from(doc.getElementsByTagName("form"))) {
        for (const control of Array.from(form.querySelectorAll(FORM_CONTROL_SELECTOR))) control.remove();
        form.replaceWith(...Array.from(form.childNodes));
    }
}

function sanitize(doc) {
    unwrapForms(doc);
    for (const element of Array.from(doc.querySelectorAll(EXECUTABLE_SELECTOR))) element.remove();
    for (const element of Array.from(doc.querySelectorAll(DANGEROUS_META_SELECTOR))) element.remove();
    for (const element of Array.from(doc.getElementsByTagName("*"))) {
        for (const attribute of Array.from(element.attributes)) {
            const name = attribute.name.toLowerCase();
            if (name === "style" && HIDDEN_STYLE.test(attribute.value)) element.setAttribute("hidden", "");
            if (isUnsafeAttribute(name)) element.removeAttributeNode(attribute);
        }
    }
}

function verify(doc) {
    const elements = doc.getElementsByTagName("*");
    if (elements.length > MAX_DOM_ELEMENTS) throw new Error("DOM element limit exceeded");
    if (doc.querySelector(EXECUTABLE_SELECTOR) !== null) throw new Error("Executable element remained after sanitization");
    for (const element of Array.from(elements)) {
        for (const attribute of Array.from(element.attributes)) {
            if (isUnsafeAttribute(attribute.name.toLowerCase()))
                throw new Error("Unsafe attribute remained after sanitization");
        }
    }
}

// ---- Site rules -------------------------------------------------------------------------------

function tagIs(element, name) {
    return element !== null && element.tagName.toLowerCase() === name;
}

// One wiki service keeps the page text as line elements inside a hidden summary.
function prepareWikiPage(doc, url) {
    if (SITE_HOSTS.wiki === null || url.protocol !== "https:" || url.hostname !== SITE_HOSTS.wiki) return;
    const segments = url.pathname.split("/").filter((segment) => segment.length > 0);
    if (segments.length < 2 || segments[0] === "api") return;
    const summary = doc.querySelector("body > .summary");
    const page = summary === null ? null : summary.querySelector(".page");
    if (page === null) return;
    summary.removeAttribute("style");
    summary.removeAttribute("hidden");
    summary.removeAttribute("aria-hidden");
    const rows = Array.from(page.children)
        .filter((child) => tagIs(child, "div"))
        .map((child) => child.textContent.trim())
        .filter((row) => row.length > 0);
    page.replaceChildren();
    if (rows.length > 0) {
        const heading = doc.createElement("h1");
        heading.textContent = rows[0] + "\n";
        page.appendChild(heading);
    }
    const paragraphs = [];
    let current = [];
    const close = () => {
        paragraphs.push(current.join(""));
        current = [];
    };
    for (const row of rows.slice(1)) {
        if (current.length > 0) {
            current.push("\n");
            if (current.length === MAX_TEXT_BLOCK_CHARACTERS) close();
        }
        const points = Array.from(row);
        let offset = 0;
        while (offset < points.length) {
            const taken = points.slice(offset, offset + MAX_TEXT_BLOCK_CHARACTERS - current.length);
            for (const point of taken) current.push(point);
            offset += taken.length;
            if (current.length === MAX_TEXT_BLOCK_CHARACTERS) close();
        }
    }
    if (current.length > 0) close();
    if (paragraphs.length === 1) {
        const points = Array.from(paragraphs[0]);
        const half = Math.ceil(points.length / 2);
        paragraphs.splice(0, 1, points.slice(0, half).join(""), points.slice(half).join(""));
    }
    for (const text of paragraphs) {
        if (text.length === 0) continue;
        const paragraph = doc.createElement("p");
        paragraph.textContent = text;
        page.appendChild(paragraph);
    }
    doc.body.replaceChildren(summary);
}

function removeAll(doc, selector) {
    for (const element of Array.from(doc.querySelectorAll(selector))) element.remove();
}

// The broadcaster wraps each paragraph run three div levels deep inside its text block.
function unwrapBroadcasterTextBlocks(doc) {
    for (const start of Array.from(doc.querySelectorAll('main#main-content article [data-block="text"]'))) {
        const chain = [start];
        let current = start;
        for (let step = 0; step < 3; step += 1) {
            if (current.children.length !== 1) break;
            const hasText = Array.from(current.childNodes)
                .some((node) => node.nodeType === 3 && node.textContent.trim().length > 0);
            if (hasText || !tagIs(current.children[0], "div")) break;
            current = current.children[0];
            chain.push(current);
        }
        if (chain.length !== 4 || chain[2].getAttribute("data-testid") !== "rich-text") continue;
        if (chain.some((element) => element.hasAttribute("hidden") || element.getAttribute("aria-hidden") === "true"))
            continue;
        if (start.closest('[hidden], [aria-hidden="true"]') !== null) continue;
        start.replaceWith(...Array.from(chain[3].childNodes));
    }
}

// A related-articles list made of nothing but links, under its heading.
function removeRelatedArticleLists(doc) {
    for (const heading of Array.from(doc.querySelectorAll(".entrybody > h3"))) {
        if (heading.textContent.trim() !== "関連記事") continue;
        const list = heading.nextElementSibling;
        if (!tagIs(list, "ul") || list.children.length === 0) continue;
        const onlyLinks = Array.from(list.children).every((item) => {
            if (!tagIs(item, "li")) return false;
            const links = Array.from(item.querySelectorAll("a"));
            return links.length > 0
                && item.textContent.trim() === links.map((link) => link.textContent.trim()).join("");
        });
        if (!onlyLinks) continue;
        list.remove();
        heading.remove();
    }
}

function removeRankingBoxes(doc) {
    const selector = ['#mainContent [class*="ranking_pRanking__"]', '#mainContent [class*="articles_pArticles_List__"]',
        '#mainContent [class*="articles_pArticles_Title__"]', "#mainContent #cxMorePc", "#mainContent #cxMoreSp"].join(", ");
    for (const element of Array.from(doc.querySelectorAll(selector))) {
        const parent = element.parentElement;
        if (parent === null || parent.closest(".postContent") === null) element.remove();
    }
}

function articleHost(url) {
    const host = url.hostname.toLowerCase();
    return host.startsWith("www.") ? host.slice(4) : host;
}

function cleanKnownArticleChrome(doc, url) {
    const host = articleHost(url);
    if (SITE_HOSTS.broadcaster.includes(host)) unwrapBroadcasterTextBlocks(doc);
    if (host === SITE_HOSTS.scienceNews) removeAll(doc, ".author-card");
    if (host === SITE_HOSTS.recipe) removeAll(doc, ".single-post-bottom > .single-post-author");
    if (host === SITE_HOSTS.techNewsJa) removeAll(doc, "#article nav #next-prev");
    if (host === SITE_HOSTS.techNewsJa2) {
        removeAll(doc, "#prevnext");
        removeRelatedArticleLists(doc);
    }
    if (host === SITE_HOSTS.lifestyleMagazineJa) removeRankingBoxes(doc);
}

// ---- Text blocks ------------------------------------------------------------------------------

function collectTextBlocks(content) {
    const result = new DOMParser().parseFromString(typeof content === "string" ? content : "", "text/html");
    const blocks = [];
    const starts = [];
    let truncated = false;
    collecting: for (const element of Array.from(result.querySelectorAll(BLOCK_SELECTOR))) {
        if (element.querySelector(BLOCK_SELECTOR) !== null) continue;
        const text = normalized(element.textContent);
        if (text === null) continue;
        const { chunks, count: characters } = characterChunks(text, MAX_TEXT_BLOCK_CHARACTERS);
        let linkCharacters = 0;
        for (const link of Array.from(element.getElementsByTagName("a"))) {
            const linkText = normalized(link.textContent);
            if (linkText !== null) linkCharacters += characterCount(linkText);
        }
        if (characters > 0 && linkCharacters / characters > 0.5) continue;
        for (let index = 0; index < chunks.length; index += 1) {
            if (blocks.length >= MAX_TEXT_BLOCKS) {
                truncated = true;
                break collecting;
            }
            blocks.push(chunks[index]);
            starts.push(index === 0);
        }
    }
    return { blocks, starts, truncated };
}

function stringOrNull(value) {
    return typeof value === "string" ? value : null;
}

// ---- The run ----------------------------------------------------------------------------------

try {
    const template = document.getElementById(SOURCE_TEMPLATE_ID);
    if (!(template instanceof HTMLTemplateElement)) throw new Error("Readability source template is missing or invalid");
    const source = template.content.textContent;
    const doc = new DOMParser().parseFromString(source, "text/html");
    if (!doc || !doc.documentElement) throw new Error("Readability source could not be parsed");

    const records = collectScriptRecords(source);
    const scriptElements = doc.getElementsByTagName("script").length;
    const elementCount = doc.getElementsByTagName("*").length + Math.max(0, records.length - scriptElements);
    if (elementCount > MAX_DOM_ELEMENTS) throw new Error("DOM element limit exceeded");

    const url = webURL(pageURL);
    if (url !== null) prepareWikiPage(doc, url);
    const metadata = collectMetadata(doc, records, url);
    sanitize(doc);
    verify(doc);
    if (typeof Readability !== "function") throw new Error("Bundled Readability is unavailable");
    if (url !== null) cleanKnownArticleChrome(doc, url);

    const article = new Readability(doc).parse();
    if (!article) {
        return JSON.stringify({
            title: null, textContent: null, excerpt: null, byline: null, siteName: null, publishedTime: null,
            textBlocks: [], textBlockStarts: [], textBlocksTruncated: false, metadata,
        });
    }
    const blocks = collectTextBlocks(article.content);
    return JSON.stringify({
        title: cutToCap(article.title, MAX_FIELD_CHARACTERS),
        textContent: stringOrNull(article.textContent),
        excerpt: cutToCap(article.excerpt, MAX_EXCERPT_CHARACTERS),
        byline: cutToCap(article.byline, MAX_FIELD_CHARACTERS),
        siteName: cutToCap(article.siteName, MAX_FIELD_CHARACTERS),
        publishedTime: cutToCap(article.publishedTime, MAX_FIELD_CHARACTERS),
        textBlocks: blocks.blocks,
        textBlockStarts: blocks.starts,
        textBlocksTruncated: blocks.truncated,
        metadata,
    });
} catch (error) {
    let message = null;
    try {
        message = error !== null && typeof error === "object" && typeof error.message === "string"
                && error.message.length > 0
            ? error.message
            : String(error);
    } catch (_) {
        message = "Unknown error";
    }
    return JSON.stringify({ __error: message });
}
