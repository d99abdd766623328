"""What export_onnx.py and import_onnx.py agree on: the opset, the hard
sigmoid's constants and how a weight record's values are shaped as an ONNX
tensor. Pure Python 3 standard library.

Record extents are (n, h, w, c) with values in [n][c][h][w] order, so
    convolution weights (out, kh, kw, in)  <->  ONNX OIHW (out, in, kh, kw)
    depthwise weights   (ch, kh, kw, 1)    <->  ONNX (ch, 1, kh, kw), group ch
    biases              (1, 1, 1, ch)      <->  ONNX (ch,)
    classifier          (1, K, N, 1)       <->  ONNX MatMul B (K, N)
with the same value order on both sides.
"""

import model_graph

OPSET = 13
# The model's hard sigmoid: max(0, min(1, 0.2 * x + 0.5)), the slope being
# the float32 nearest 0.2.
HARD_SIGMOID_ALPHA = 0.2
HARD_SIGMOID_BETA = 0.5


def weight_roles():
    """{record name: "conv" | "bias" | "classifier"} from the layer records."""
    layers, _ = model_graph.build()
    roles = {}
    for layer in layers:
        if layer.type in ("Conv", "DepthwiseConv"):
            roles[layer.weights[0]] = "conv"
            roles[layer.weights[1]] = "bias"
        elif layer.type == "MatMul":
            roles[layer.weights[0]] = "classifier"
        elif layer.weights:
            roles[layer.weights[0]] = "bias"
    return roles


_ROLES = None


def onnx_shape(name, shape):
    """The ONNX extents of record `name` whose record extents are `shape`."""
    global _ROLES
    if _ROLES is None:
        _ROLES = weight_roles()
    n, h, w, c = shape
    role = _ROLES[name]
    if role == "conv":
        return (n, c, h, w)
    if role == "bias":
        return (c,)
    return (h, w)
