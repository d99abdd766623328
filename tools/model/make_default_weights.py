#!/usr/bin/python3
"""Computes the default weights of the embedded content model and writes them
as a weights file (see weights_file.py).

The defaults are NOT a trained classifier. They are deterministic (fixed seed)
weights of the model's shapes, scaled the way batch-norm-folded trained weights
are: every convolution is drawn He-normal, then each output channel is
normalised over a set of synthetic calibration images (per-channel mean and
deviation of its output, as batch normalisation would) and given a random
scale and shift. Residual projections get smaller scales so the additions do
not grow the signal block after block. The classifier is scaled so that the
logits vary from image to image but stay within a few units, so the softmax
never saturates.

Usage: /usr/bin/python3 tools/model/make_default_weights.py [output]
(default output: tools/model/default_weights.tvmw). Needs numpy.
"""

import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import model_graph  # noqa: E402
import weights_file  # noqa: E402

SEED = 7767517
INPUT_SCALE = np.float32(0.007843137718737125)
LOGIT_STD = 1.0      # target spread of each logit over the calibration images
LOGIT_LIMIT = 3.5    # hard bound on |logit| over the calibration images
SHAPES = {}          # weight name -> (n, h, w, c), filled by main()


def synthetic_images():
    """The calibration set: 224 x 224 RGB byte images (solid colours,
    gradients, noise, a photo-like pattern, a checkerboard, stripes). The
    engine's model tests draw the same kinds of images."""
    y, x = np.mgrid[0:224, 0:224].astype(np.float64)
    imgs = []

    def solid(r, g, b):
        im = np.empty((224, 224, 3), np.uint8)
        im[..., 0], im[..., 1], im[..., 2] = r, g, b
        return im

    imgs.append(solid(128, 128, 128))
    imgs.append(solid(0, 0, 0))
    imgs.append(solid(255, 255, 255))
    imgs.append(solid(220, 30, 40))
    imgs.append(solid(20, 60, 200))
    imgs.append(np.stack([x * 255 / 223, y * 255 / 223, np.full_like(x, 128)], -1).astype(np.uint8))
    v = (x + y) * 255 / 446
    imgs.append(np.stack([v, 255 - v, np.full_like(x, 64)], -1).astype(np.uint8))
    state = 12345
    noise = np.empty(224 * 224 * 3, np.uint8)
    for i in range(noise.size):
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        noise[i] = state >> 24
    imgs.append(noise.reshape(224, 224, 3))
    r = 128 + 100 * np.sin(x / 17) * np.cos(y / 23)
    g = 128 + 90 * np.sin((x + y) / 31)
    b = 100 + 80 * np.cos(x / 11 - y / 29)
    disc = (x - 150) ** 2 + (y - 90) ** 2 < 40 ** 2
    r[disc], g[disc], b[disc] = 240, 200, 60
    imgs.append(np.stack([r, g, b], -1).astype(np.uint8))
    check = (((x // 16) + (y // 16)) % 2) * 255
    imgs.append(np.stack([check, check, check], -1).astype(np.uint8))
    stripe = (x // 8) % 3
    imgs.append(np.stack([(stripe == 0) * 230, (stripe == 1) * 200 + 20, (stripe == 2) * 180], -1)
                .astype(np.uint8))
    return imgs


def normalise(imgs):
    return ((np.stack(imgs).astype(np.float32) - np.float32(127.5)) * INPUT_SCALE)


def half_round(a):
    return a.astype(np.float16).astype(np.float32)


def conv_nhwc(x, w, p):
    """x: N,H,W,C; w: NCHW weight [oc][ic][kh][kw] (depthwise: [c][1][kh][kw])."""
    kh, kw = p[1], p[0]
    pl, pr, pt, pb = p[2], p[3], p[4], p[5]
    sw, sh = p[6], p[7]
    xp = np.pad(x, ((0, 0), (pt, pb), (pl, pr), (0, 0)))
    ho = (xp.shape[1] - kh) // sh + 1
    wo = (xp.shape[2] - kw) // sw + 1
    depthwise = p.get(10, 0) > 1
    out = None
    for ky in range(kh):
        for kx in range(kw):
            patch = xp[:, ky:ky + sh * (ho - 1) + 1:sh, kx:kx + sw * (wo - 1) + 1:sw, :]
            if depthwise:
                term = patch * w[:, 0, ky, kx]
            else:
                term = patch @ w[:, :, ky, kx].T
            out = term if out is None else out + term
    return out


def hard_sigmoid(x):
    return np.clip(x * np.float32(0.2) + np.float32(0.5), 0, 1)


def forward(layers, weights, x, calibrate=None):
    """Runs the graph. With `calibrate` (a RandomState) the convolution
    weights are created on the way, layer by layer, from the statistics of the
    activations that reach them; they are stored half-rounded in `weights`."""
    t = {model_graph.INPUT: x}
    residual_inputs = {l.inputs[1] for l in layers if l.type == "Add" and len(l.inputs) == 2}
    for layer in layers:
        a = [t[name] for name in layer.inputs]
        if layer.type in ("Conv", "DepthwiseConv"):
            wname, bname = layer.weights
            if calibrate is not None:
                weights[wname], weights[bname] = make_conv(layer, a[0], calibrate,
                                                           layer.output in residual_inputs)
            y = conv_nhwc(a[0], weights[wname], layer.params) + weights[bname]
        elif layer.type == "Relu":
            y = np.maximum(a[0], 0)
        elif layer.type == "HardSigmoid":
            y = hard_sigmoid(a[0])
        elif layer.type == "Mul":
            y = a[0] * a[1]
        elif layer.type == "Add":
            y = a[0] + (a[1] if len(a) > 1 else weights[layer.weights[0]])
        elif layer.type == "GlobalAveragePool":
            y = a[0].mean(axis=(1, 2), keepdims=True)
        elif layer.type == "MatMul":
            wname = layer.weights[0]
            if calibrate is not None:
                make_classifier(a[0], weights, calibrate, wname, layers[-2].weights[0])
            y = a[0] @ weights[wname][0, 0]
        elif layer.type == "Softmax":
            e = np.exp(a[0] - a[0].max(axis=-1, keepdims=True))
            y = e / e.sum(axis=-1, keepdims=True)
        else:
            raise ValueError(layer.type)
        t[layer.output] = y.astype(np.float32)
    return t


def make_conv(layer, x, rng, residual_branch):
    p = layer.params
    k = p[0]
    ic = x.shape[-1]
    depthwise = p.get(10, 0) > 1
    oc = ic if depthwise else SHAPES[layer.weights[0]][0]
    fan_in = k * k * (1 if depthwise else ic)
    w = rng.standard_normal((oc, 1 if depthwise else ic, k, k)).astype(np.float32)
    w *= np.float32(np.sqrt(2.0 / fan_in))
    y = conv_nhwc(x, w, p)
    mean = y.mean(axis=(0, 1, 2))
    std = y.std(axis=(0, 1, 2))
    std = np.maximum(std, 0.05 * np.median(std) + 1e-6)
    if residual_branch:
        gamma = rng.uniform(0.3, 0.6, oc)
        beta = rng.normal(0.0, 0.1, oc)
    elif layer.type == "Conv" and "project" in layer.name:
        gamma = rng.uniform(0.7, 1.1, oc)
        beta = rng.normal(0.0, 0.2, oc)
    else:
        gamma = rng.uniform(0.7, 1.3, oc)
        beta = rng.uniform(-0.4, 0.8, oc)
    factor = (gamma / std).astype(np.float32)
    w = half_round(w * factor[:, None, None, None])
    b = half_round((beta - mean * factor).astype(np.float32)).reshape(1, 1, 1, oc)
    return w, b


def make_classifier(features, weights, rng, wname, bname):
    f = features.reshape(features.shape[0], -1).astype(np.float64)
    w = rng.standard_normal((f.shape[1], 3))
    z = f @ w
    scale = LOGIT_STD / z.std(axis=0)
    w *= scale
    z = f @ w
    bias = -z.mean(axis=0)
    z += bias
    peak = np.abs(z).max()
    if peak > LOGIT_LIMIT:
        w *= LOGIT_LIMIT / peak
        z = f @ w
        bias = -z.mean(axis=0)
    weights[wname] = half_round(w.astype(np.float32)).reshape(1, 1, f.shape[1], 3)
    weights[bname] = half_round(bias.astype(np.float32)).reshape(1, 1, 1, 3)


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "default_weights.tvmw")
    layers, shapes = model_graph.build()
    SHAPES.update(shapes)
    rng = np.random.RandomState(SEED)
    x = normalise(synthetic_images())
    weights = {}
    forward(layers, weights, x, calibrate=rng)
    # Check with the stored (half-rounded) weights.
    t = forward(layers, weights, x)
    logits = t["dense"].reshape(len(x), 3)
    scores = t[model_graph.OUTPUT].reshape(len(x), 3)
    for i, (z, s) in enumerate(zip(logits, scores)):
        print("image %d logits % .3f % .3f % .3f scores %.4f %.4f %.4f" % ((i,) + tuple(z) + tuple(s)))
    print("logit range [%.3f, %.3f], max score %.4f" % (logits.min(), logits.max(), scores.max()))

    tensors = []
    for name, shape in shapes:
        a = weights[name]
        if a.size != model_graph.element_count(shape):
            raise SystemExit("%s: %d values, expected %s" % (name, a.size, shape))
        tensors.append((name, shape, a.astype("<f2").tobytes()))
    weights_file.write(out_path, tensors)
    print("wrote", out_path)


if __name__ == "__main__":
    main()
