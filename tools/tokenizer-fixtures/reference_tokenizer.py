#!/usr/bin/python3
"""Independent reference encoder for the fixture tokenizers.

Reads {"folder", "texts", "add_special_tokens", "recognise_added"} as JSON on stdin and prints the
id lists as JSON. Written from the file format alone: the split patterns of the supported families
are matched by hand (no regex engine), merges are applied the classic way (lowest rank first, all
occurrences left to right).
"""
import json
import sys
import unicodedata

LLAMA3 = r"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+"
QWEN = r"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+"


def is_letter(c):
    return unicodedata.category(c).startswith("L")


def is_number(c):
    return unicodedata.category(c).startswith("N")


def is_space(c):
    return c in "\t\n\x0b\x0c\r\x85" or unicodedata.category(c) in ("Zs", "Zl", "Zp")


def match_at(text, i, digits):
    n = len(text)
    c = text[i]
    # contractions, case-insensitive, in the pattern's order
    if c == "'":
        for tail in ("s", "t", "re", "ve", "m", "ll", "d"):
            if text[i + 1:i + 1 + len(tail)].lower() == tail:
                return i + 1 + len(tail)
    # optional non-letter/number/newline, then letters
    start = i
    if c not in "\r\n" and not is_letter(c) and not is_number(c) and i + 1 < n and is_letter(text[i + 1]):
        start = i + 1
    if is_letter(text[start]):
        j = start
        while j < n and is_letter(text[j]):
            j += 1
        return j
    if is_number(c):
        j = i
        while j < n and is_number(text[j]) and j - i < digits:
            j += 1
        return j
    # optional space, then symbols, then newlines
    start = i + 1 if c == " " and i + 1 < n and not is_space(text[i + 1]) and not is_letter(text[i + 1]) and not is_number(text[i + 1]) else i
    if not is_space(text[start]) and not is_letter(text[start]) and not is_number(text[start]):
        j = start
        while j < n and not is_space(text[j]) and not is_letter(text[j]) and not is_number(text[j]):
            j += 1
        while j < n and text[j] in "\r\n":
            j += 1
        return j
    # white space ending in newlines
    j = i
    while j < n and is_space(text[j]):
        j += 1
    k = j
    while k > i and text[k - 1] not in "\r\n":
        k -= 1
    if k > i:
        return k
    # white space not followed by a non-space
    if j == n:
        return j
    if j - 1 > i:
        return j - 1
    return j


def split_words(text, pattern):
    if pattern == LLAMA3:
        digits = 3
    elif pattern == QWEN:
        digits = 1
    else:
        raise SystemExit("reference: unknown split pattern")
    words, i = [], 0
    while i < len(text):
        j = match_at(text, i, digits)
        words.append(text[i:j])
        i = j
    return words


def byte_alphabet():
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAD)) + list(range(0xAE, 0x100))
    table, extra = {}, 0
    for b in range(256):
        if b in printable:
            table[b] = chr(b)
        else:
            table[b] = chr(256 + extra)
            extra += 1
    return table


class Reference:
    def __init__(self, folder):
        with open(folder + "/tokenizer.json", encoding="utf-8") as f:
            self.document = json.load(f)
        model = self.document["model"]
        self.vocab = model["vocab"]
        self.ranks = {}
        for rank, merge in enumerate(model["merges"]):
            pair = tuple(merge.split(" ")) if isinstance(merge, str) else tuple(merge)
            self.ranks.setdefault(pair, rank)
        self.byte_fallback = model.get("byte_fallback", False)
        self.unk = model.get("unk_token")
        self.ignore_merges = model.get("ignore_merges", False)
        self.added = sorted(self.document["added_tokens"], key=lambda t: -len(t["content"]))
        self.alphabet = byte_alphabet()
        self.prefix = []
        post = self.document.get("post_processor") or {}
        for processor in post.get("processors", [post]):
            if processor.get("type") == "TemplateProcessing":
                for piece in processor["single"]:
                    if "SpecialToken" in piece:
                        self.prefix += processor["special_tokens"][piece["SpecialToken"]["id"]]["ids"]
        try:
            with open(folder + "/tokenizer_config.json", encoding="utf-8") as f:
                config = json.load(f)
            if "add_bos_token" in config:
                bos = config["bos_token"]
                bos = bos["content"] if isinstance(bos, dict) else bos
                bos_id = next(t["id"] for t in self.added if t["content"] == bos)
                self.prefix = [bos_id] if config["add_bos_token"] else [i for i in self.prefix if i != bos_id]
        except FileNotFoundError:
            pass

    def normalize(self, text):
        normalizer = self.document.get("normalizer")
        steps = [] if normalizer is None else normalizer.get("normalizers", [normalizer])
        for step in steps:
            kind = step["type"]
            if kind == "NFC":
                text = unicodedata.normalize("NFC", text)
            elif kind == "Prepend":
                text = step["prepend"] + text if text else text
            elif kind == "Replace":
                text = text.replace(step["pattern"]["String"], step["content"])
            else:
                raise SystemExit("reference: normalizer " + kind)
        return text

    def words(self, text):
        pre = self.document.get("pre_tokenizer")
        if pre is None:
            return [text]
        words = [text]
        for step in pre.get("pretokenizers", [pre]):
            if step["type"] == "Split":
                words = [w for word in words for w in split_words(word, step["pattern"]["Regex"])]
            elif step["type"] == "ByteLevel":
                words = ["".join(self.alphabet[b] for b in word.encode("utf-8")) for word in words]
            else:
                raise SystemExit("reference: pre_tokenizer " + step["type"])
        return words

    def bpe(self, word):
        if self.ignore_merges and word in self.vocab:
            return [self.vocab[word]]
        symbols = []
        for c in word:
            if c in self.vocab:
                symbols.append(c)
            elif self.byte_fallback:
                symbols += ["<0x%02X>" % b for b in c.encode("utf-8")]
            elif self.unk is not None:
                symbols.append(self.unk)
        while len(symbols) > 1:
            best = min(range(len(symbols) - 1), key=lambda i: (self.ranks.get((symbols[i], symbols[i + 1]), 1 << 60), i))
            pair = (symbols[best], symbols[best + 1])
            if pair not in self.ranks:
                break
            merged, i = [], 0
            while i < len(symbols):
                if i + 1 < len(symbols) and (symbols[i], symbols[i + 1]) == pair:
                    merged.append(symbols[i] + symbols[i + 1])
                    i += 2
                else:
                    merged.append(symbols[i])
                    i += 1
            symbols = merged
        return [self.vocab[s] for s in symbols]

    def encode(self, text, add_special, recognise_added):
        ids = list(self.prefix) if add_special else []
        pieces = []  # (text, is_added_id)
        i, start = 0, 0
        while recognise_added and i < len(text):
            hit = next((t for t in self.added if text.startswith(t["content"], i)), None)
            if hit is None:
                i += 1
                continue
            pieces.append(text[start:i])
            pieces.append(hit["id"])
            i += len(hit["content"])
            start = i
        pieces.append(text[start:])
        for piece in pieces:
            if isinstance(piece, int):
                ids.append(piece)
            elif piece:
                for word in self.words(self.normalize(piece)):
                    ids += self.bpe(word)
        return ids


def main():
    request = json.load(sys.stdin)
    reference = Reference(request["folder"])
    result = [reference.encode(t, request.get("add_special_tokens", False), request.get("recognise_added", False))
              for t in request["texts"]]
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
