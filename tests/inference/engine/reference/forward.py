#!/usr/bin/python3
"""Independent forward pass of a model folder in float64 numpy.

usage: forward.py <model folder> <comma-separated token ids> <output file>
Writes the logits of every position as little-endian float64, row-major [tokens, vocab].
"""
import json
import os
import struct
import sys

import numpy as np


def read_safetensors(path):
    with open(path, "rb") as f:
        data = f.read()
    (length,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8 : 8 + length])
    base = 8 + length
    tensors = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        raw = data[base + begin : base + end]
        dtype = entry["dtype"]
        shape = entry["shape"]
        if dtype == "F32":
            array = np.frombuffer(raw, dtype="<f4").astype(np.float64)
        elif dtype == "F16":
            array = np.frombuffer(raw, dtype="<f2").astype(np.float64)
        elif dtype == "BF16":
            bits = np.frombuffer(raw, dtype="<u2").astype(np.uint32) << 16
            array = bits.view(np.float32).astype(np.float64)
        elif dtype == "U32":
            array = np.frombuffer(raw, dtype="<u4")
        else:
            raise ValueError("dtype " + dtype)
        tensors[name] = array.reshape(shape)
    return tensors


def load_weights(folder):
    index = os.path.join(folder, "model.safetensors.index.json")
    if os.path.exists(index):
        with open(index) as f:
            files = sorted(set(json.load(f)["weight_map"].values()))
    else:
        files = ["model.safetensors"]
    tensors = {}
    for name in files:
        tensors.update(read_safetensors(os.path.join(folder, name)))
    return tensors


BITS = None


def linear_weight(tensors, prefix):
    weight = tensors[prefix + ".weight"]
    if prefix + ".scales" not in tensors:
        return weight
    scales = tensors[prefix + ".scales"]
    biases = tensors[prefix + ".biases"]
    rows, words = weight.shape
    groups = scales.shape[1]
    bits = BITS
    cols = words * 32 // bits
    per_word = 32 // bits
    shifts = (np.arange(per_word, dtype=np.uint32) * bits).astype(np.uint32)
    q = (weight[:, :, None] >> shifts[None, None, :]) & np.uint32((1 << bits) - 1)
    q = q.reshape(rows, cols).astype(np.float64)
    group_size = cols // groups
    scale = np.repeat(scales, group_size, axis=1)
    bias = np.repeat(biases, group_size, axis=1)
    return q * scale + bias


def rms_norm(x, weight, eps):
    return x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + eps) * weight


def inverse_frequencies(config, head_dim):
    theta = config.get("rope_theta", 10000.0)
    freqs = 1.0 / theta ** (np.arange(0, head_dim, 2, dtype=np.float64) / head_dim)
    scaling = config.get("rope_scaling")
    if scaling:
        kind = scaling.get("rope_type", scaling.get("type"))
        if kind == "linear":
            freqs = freqs / scaling["factor"]
        elif kind == "llama3":
            factor = scaling["factor"]
            low = scaling.get("low_freq_factor", 1.0)
            high = scaling.get("high_freq_factor", 4.0)
            old = scaling.get("original_max_position_embeddings", 8192)
            wavelen = 2 * np.pi / freqs
            smooth = (old / wavelen - low) / (high - low)
            smoothed = (1 - smooth) * freqs / factor + smooth * freqs
            out = np.where(wavelen > old / low, freqs / factor, smoothed)
            freqs = np.where(wavelen < old / high, freqs, out)
    return freqs


def rope(x, positions, freqs):
    # x: [tokens, heads, dim]; halves rotated together (not interleaved)
    half = x.shape[-1] // 2
    angles = positions[:, None] * freqs[None, :]
    cos = np.cos(angles)[:, None, :]
    sin = np.sin(angles)[:, None, :]
    a, b = x[..., :half], x[..., half:]
    return np.concatenate([a * cos - b * sin, b * cos + a * sin], axis=-1)


def forward(folder, tokens):
    with open(os.path.join(folder, "config.json")) as f:
        config = json.load(f)
    t = load_weights(folder)
    global BITS
    BITS = (config.get("quantization") or {}).get("bits")
    kind = config["model_type"]
    hidden = config["hidden_size"]
    heads = config["num_attention_heads"]
    kv_heads = config.get("num_key_value_heads", heads)
    head_dim = config.get("head_dim") or hidden // heads
    eps = config.get("rms_norm_eps", 1e-6)
    n = len(tokens)
    positions = np.arange(n, dtype=np.float64)
    freqs = inverse_frequencies(config, head_dim)
    mask = np.triu(np.full((n, n), -np.inf), k=1)

    x = linear_weight(t, "model.embed_tokens")[tokens]
    for layer in range(config["num_hidden_layers"]):
        p = "model.layers.%d." % layer
        h = rms_norm(x, t[p + "input_layernorm.weight"], eps)
        q = h @ linear_weight(t, p + "self_attn.q_proj").T
        k = h @ linear_weight(t, p + "self_attn.k_proj").T
        v = h @ linear_weight(t, p + "self_attn.v_proj").T
        for name, arr in (("q", q), ("k", k), ("v", v)):
            bias = t.get(p + "self_attn.%s_proj.bias" % name)
            if bias is not None:
                arr += bias
        q = q.reshape(n, heads, head_dim)
        k = k.reshape(n, kv_heads, head_dim)
        v = v.reshape(n, kv_heads, head_dim)
        if kind == "qwen3":
            q = rms_norm(q, t[p + "self_attn.q_norm.weight"], eps)
            k = rms_norm(k, t[p + "self_attn.k_norm.weight"], eps)
        q = rope(q, positions, freqs)
        k = rope(k, positions, freqs)
        repeat = heads // kv_heads
        k = np.repeat(k, repeat, axis=1)
        v = np.repeat(v, repeat, axis=1)
        scores = np.einsum("thd,shd->hts", q, k) / np.sqrt(head_dim) + mask[None]
        scores = scores - scores.max(axis=-1, keepdims=True)
        probs = np.exp(scores)
        probs /= probs.sum(axis=-1, keepdims=True)
        attended = np.einsum("hts,shd->thd", probs, v).reshape(n, heads * head_dim)
        o = attended @ linear_weight(t, p + "self_attn.o_proj").T
        if p + "self_attn.o_proj.bias" in t:
            o += t[p + "self_attn.o_proj.bias"]
        x = x + o
        h = rms_norm(x, t[p + "post_attention_layernorm.weight"], eps)
        gate = h @ linear_weight(t, p + "mlp.gate_proj").T
        up = h @ linear_weight(t, p + "mlp.up_proj").T
        act = gate / (1.0 + np.exp(-gate)) * up
        x = x + act @ linear_weight(t, p + "mlp.down_proj").T
    x = rms_norm(x, t["model.norm.weight"], eps)
    if config.get("tie_word_embeddings", False):
        head = linear_weight(t, "model.embed_tokens")
    else:
        head = linear_weight(t, "lm_head")
    return x @ head.T


def main():
    folder, tokens, output = sys.argv[1], sys.argv[2], sys.argv[3]
    ids = [int(token) for token in tokens.split(",")]
    logits = forward(folder, ids)
    logits.astype("<f8").tofile(output)


if __name__ == "__main__":
    main()
