"""Graph of the embedded content model: the 85 layer records and the 70
weight tensors they name, in the order and with the names the engine expects.

Shared by gen_model_tables.py (which turns it and a weights file into the C++
tables) and make_default_weights.py (which computes the default weights).
Pure Python 3 standard library.
"""

PREFIX = "StatefulPartitionedCall/functional_1/"
INPUT = "input_1"
OUTPUT = "output"
INPUT_SHAPE = (1, 224, 224, 3)  # n, h, w, c

# Activation kinds and binary operations as the layer records carry them.
KIND_RELU = 1
KIND_HARD_SIGMOID = 8
OP_ADD = 0
OP_MUL = 2

# Parameter slots read as float bits.
FLOAT_SLOTS = (16, 17)

# (block, expansion channels or None, depthwise stride, output channels,
#  residual, activation)
BLOCKS = [
    ("expanded_conv", None, 2, 16, False, "relu"),
    ("expanded_conv_1", 72, 2, 24, False, "relu"),
    ("expanded_conv_2", 88, 1, 24, True, "relu"),
    ("expanded_conv_3", 96, 2, 40, False, "hswish"),
    ("expanded_conv_4", 240, 1, 40, True, "hswish"),
    ("expanded_conv_5", 240, 1, 40, True, "hswish"),
    ("expanded_conv_6", 120, 1, 48, False, "hswish"),
    ("expanded_conv_7", 144, 1, 48, True, "hswish"),
    ("expanded_conv_8", 288, 2, 96, False, "hswish"),
    ("expanded_conv_9", 576, 1, 96, True, "hswish"),
    ("expanded_conv_10", 576, 1, 96, True, "hswish"),
]

# Expansion convolutions that carry numeric weight names (weights, bias) and
# whose output is the plain Conv2D tensor.
NUMERIC_EXPANSIONS = {
    "expanded_conv_1": ("241", "243"),
    "expanded_conv_2": ("245", "247"),
    "expanded_conv_4": ("249", "251"),
    "expanded_conv_7": ("253", "255"),
    "expanded_conv_9": ("257", "259"),
}

# Numbers of the hard-sigmoid tensors Max__N_0, in graph order.
HARD_SIGMOID_NUMBERS = [17, 104, 121, 143, 160, 182, 199, 221, 238, 260, 277,
                        299, 316, 338, 355, 377, 394, 416]


class Layer:
    """One layer record. `params` maps slot -> int (or float for slots 16, 17)."""

    def __init__(self, name, type_, inputs, output, params=None, weights=()):
        self.name = name
        self.type = type_
        self.inputs = list(inputs)
        self.output = output
        self.params = dict(params or {})
        self.weights = list(weights)

    @property
    def tensors(self):
        return self.inputs + [self.output]


def conv_params(kernel, stride, group=0):
    """Slots of a convolution record: kernel, pads, strides, dilation 1."""
    if stride == 2:
        pads = (0, 1, 0, 1)  # left, right, top, bottom: 0 before, 1 after
    elif kernel == 3:
        pads = (1, 1, 1, 1)
    else:
        pads = (0, 0, 0, 0)
    p = {0: kernel, 1: kernel, 2: pads[0], 3: pads[1], 4: pads[2], 5: pads[3],
         6: stride, 7: stride, 8: 1, 9: 1}
    if group:
        p[10] = group
    return p


def build():
    """Returns (layers, weights): the layer list in execution order and an
    ordered dict-like list of (name, (n, h, w, c)) in record (byte) order."""
    P = PREFIX
    layers = []
    shapes = {}
    hs_numbers = iter(HARD_SIGMOID_NUMBERS)
    act_counter = [0]

    def act_name():
        k = act_counter[0]
        act_counter[0] += 1
        return "activation" if k == 0 else "activation_%d" % k

    def add(layer):
        layers.append(layer)
        return layer.output

    def conv(type_, out, x, kernel, stride, oc, ic, wname, bname, group=0):
        shapes[wname] = (oc, kernel, kernel, 1 if type_ == "DepthwiseConv" else ic)
        shapes[bname] = (1, 1, 1, oc)
        return add(Layer(out, type_, [x], out, conv_params(kernel, stride, group),
                         [wname, bname]))

    def activation(x, kind):
        if kind == "relu":
            out = P + act_name() + "/Relu_0"
            return add(Layer(out, "Relu", [x], out, {0: KIND_RELU}))
        hs = "Max__%d_0" % next(hs_numbers)
        add(Layer(hs, "HardSigmoid", [x], hs, {0: KIND_HARD_SIGMOID}))
        out = P + act_name() + "/mul_1_0"
        return add(Layer(out, "Mul", [x, hs], out, {0: OP_MUL}))

    def full_conv(block, part, x, oc, ic, kernel=1, stride=1, numeric=None):
        base = P + block + ("/" + part if part else "")
        if numeric:
            out = base + "/Conv2D_0"
            wname, bname = numeric
        else:
            out = base + "/BatchNorm/FusedBatchNormV3_0"
            wname = base + "/Conv2D_weights_fused_bn"
            bname = base + "/Conv2D_bias_fused_bn"
        return conv("Conv", out, x, kernel, stride, oc, ic, wname, bname)

    x = full_conv("Conv", None, INPUT, 16, 3, kernel=3, stride=2)
    x = activation(x, "hswish")
    channels = 16
    for block, expansion, stride, oc, residual, act in BLOCKS:
        block_input = x
        if expansion is not None:
            x = full_conv(block, "expand", x, expansion, channels,
                          numeric=NUMERIC_EXPANSIONS.get(block))
            x = activation(x, act)
            dw_channels = expansion
        else:
            dw_channels = channels
        base = P + block + "/depthwise"
        x = conv("DepthwiseConv", base + "/BatchNorm/FusedBatchNormV3_0", x, 3, stride,
                 dw_channels, 1, base + "/depthwise_weights_fused_bn",
                 base + "/depthwise_bias_fused_bn", group=dw_channels)
        x = activation(x, act)
        x = full_conv(block, "project", x, oc, dw_channels)
        if residual:
            out = P + block + "/Add/add_0"
            x = add(Layer(out, "Add", [block_input, x], out, {0: OP_ADD}))
        channels = oc

    x = full_conv("Conv_1_reduce", None, x, 576, channels)
    x = activation(x, "hswish")
    out = P + "global_average_pooling2d/Mean_0"
    x = add(Layer(out, "GlobalAveragePool", [x], out))
    matmul_w = P + "dense/MatMul/ReadVariableOp_0"
    bias_w = P + "dense/BiasAdd/ReadVariableOp_0"
    shapes[matmul_w] = (1, 576, 3, 1)
    shapes[bias_w] = (1, 1, 1, 3)
    out = P + "dense/MatMul_0"
    x = add(Layer(out, "MatMul", [x], out, {0: 0, 1: 0, 16: 1.0, 17: 1.0}, [matmul_w]))
    x = add(Layer("dense", "Add", [x], "dense", {0: OP_ADD}, [bias_w]))
    add(Layer("activation_softmax", "Softmax", [x], OUTPUT))

    weights = sorted(shapes.items(), key=lambda kv: kv[0].encode("ascii"))
    return layers, weights


def element_count(shape):
    n, h, w, c = shape
    return n * h * w * c


if __name__ == "__main__":
    layers, weights = build()
    print(len(layers), "layers,", len(weights), "weights,",
          sum(element_count(s) for _, s in weights), "values")
