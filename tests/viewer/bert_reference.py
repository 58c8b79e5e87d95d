"""An independent forward pass of a BERT sentence encoder in torch.

Reads model.safetensors and config.json of a model folder, runs the encoder
on padded token ids with the additive attention mask, mean-pools over the
mask and scales to unit length, as the sentence-transformers recipe does.

  bert_reference.py MODEL_DIR INPUT_JSON [MODEL_DIR INPUT_JSON ...]
      -> prints [{"vectors": [[...], ...]}, ...], one entry per pair

INPUT_JSON holds {"ids": [[...]], "type_ids": [[...]], "mask": [[...]]}.
"""
import json
import math
import struct
import sys

import numpy as np
import torch


def read_safetensors(path):
    with open(path, "rb") as f:
        data = f.read()
    (n,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8:8 + n])
    base = 8 + n
    out = {}
    for name, info in header.items():
        if name == "__metadata__":
            continue
        assert info["dtype"] == "F32"
        a, b = info["data_offsets"]
        arr = np.frombuffer(data[base + a:base + b], dtype="<f4").reshape(info["shape"])
        out[name] = torch.from_numpy(arr.copy())
    return out


class Bert:
    def __init__(self, folder):
        with open(f"{folder}/config.json") as f:
            self.cfg = json.load(f)
        w = read_safetensors(f"{folder}/model.safetensors")
        prefix = ""
        if "embeddings.word_embeddings.weight" not in w and self.cfg.get("model_type"):
            prefix = self.cfg["model_type"] + "."
        self.w = {k[len(prefix):]: v for k, v in w.items() if k.startswith(prefix)}
        self.eps = float(self.cfg["layer_norm_eps"])
        self.heads = int(self.cfg["num_attention_heads"])
        self.layers = int(self.cfg["num_hidden_layers"])
        act = self.cfg["hidden_act"]
        if act == "gelu":
            self.act = lambda x: torch.nn.functional.gelu(x)
        elif act == "geluapproximate":
            self.act = lambda x: torch.nn.functional.gelu(x, approximate="tanh")
        else:
            self.act = torch.relu

    def lin(self, x, name):
        return torch.nn.functional.linear(x, self.w[name + ".weight"], self.w[name + ".bias"])

    def ln(self, x, name):
        return torch.nn.functional.layer_norm(x, (x.shape[-1],), self.w[name + ".weight"], self.w[name + ".bias"], self.eps)

    @torch.no_grad()
    def encode(self, ids, type_ids, mask):
        ids = torch.tensor(ids, dtype=torch.long)
        type_ids = torch.tensor(type_ids, dtype=torch.long)
        mask_f = torch.tensor(mask, dtype=torch.float32)
        b, t = ids.shape
        pos = torch.arange(t).unsqueeze(0).expand(b, t)
        x = (self.w["embeddings.word_embeddings.weight"][ids] + self.w["embeddings.position_embeddings.weight"][pos]
             + self.w["embeddings.token_type_embeddings.weight"][type_ids])
        x = self.ln(x, "embeddings.LayerNorm")
        h = x.shape[-1]
        d = h // self.heads
        add_mask = (1.0 - mask_f)[:, None, None, :] * torch.finfo(torch.float32).min
        for l in range(self.layers):
            p = f"encoder.layer.{l}."
            def split(y):
                return y.view(b, t, self.heads, d).permute(0, 2, 1, 3)
            q = split(self.lin(x, p + "attention.self.query"))
            k = split(self.lin(x, p + "attention.self.key"))
            v = split(self.lin(x, p + "attention.self.value"))
            s = torch.matmul(q, k.transpose(-1, -2)) / math.sqrt(d) + add_mask
            ctx = torch.matmul(torch.softmax(s, dim=-1), v).permute(0, 2, 1, 3).reshape(b, t, h)
            x = self.ln(self.lin(ctx, p + "attention.output.dense") + x, p + "attention.output.LayerNorm")
            mid = self.act(self.lin(x, p + "intermediate.dense"))
            x = self.ln(self.lin(mid, p + "output.dense") + x, p + "output.LayerNorm")
        m = mask_f.unsqueeze(-1)
        pooled = (x * m).sum(1) / m.sum(1)
        return pooled / pooled.norm(dim=-1, keepdim=True)


def main():
    torch.set_num_threads(1)
    out = []
    args = sys.argv[1:]
    for folder, path in zip(args[0::2], args[1::2]):
        model = Bert(folder)
        with open(path) as f:
            inp = json.load(f)
        vec = model.encode(inp["ids"], inp["type_ids"], inp["mask"])
        out.append({"vectors": vec.tolist()})
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
