#!/usr/bin/python3
"""Reads an ONNX file of the content model's graph and writes the weights file
that gen_model_tables.py embeds.

Usage:
    /usr/bin/python3 tools/model/import_onnx.py MODEL.onnx OUT.tvmw

The ONNX graph is walked in topological order alongside the model's layer
records (model_graph.py). Every operation must compute what its record does:
convolutions with the record's kernel, strides, padding and groups (depthwise
when group = channels), ReLU, hard swish written as HardSigmoid (alpha 0.2,
beta 0.5) times its input, residual additions with the same inputs, global
average pooling (or a ReduceMean over the two spatial axes), the 576 x 3
classifier (MatMul plus a bias Add, or Gemm, with the weight K x N or, with
transB, N x K) and the softmax. Layout-only nodes (Transpose, Reshape,
Flatten, Squeeze, Unsqueeze, Identity, Dropout) pass their input through while
the axis order is followed from the input (NHWC or NCHW): convolutions and
pooling must read NCHW, a ReduceMean must average the height and width, and
reshapes are accepted only after pooling. A BatchNormalization right after a
convolution is folded into it.

Weights are matched by name where an initializer carries one of the model's
record names, and otherwise by structure: the convolutions in graph order
take the records of the convolution layers in order, the classifier those of
the classifier. Every shape is checked (OIHW convolution weights). The first
difference is reported with the ONNX node and what the model expects there.
Values must be finite and within binary16 range; float32 and float64 are
rounded to the nearest binary16.

Tensor data is read by this tool itself, never by the ONNX library: raw data
or typed values must hold exactly the elements the dims call for, and the
element type must be a real number type (no strings, no complex numbers).
A tensor stored outside the model file is read only from a regular file
named by a plain relative path inside the model's folder (no absolute path,
no "..", nothing a symbolic link leads out of the folder to), and only the
bytes the tensor needs. Every refusal is one line naming the node or tensor.
Needs numpy and onnx (Debian: python3-numpy, python3-onnx).
"""

import argparse
import heapq
import os
import stat
import sys

import numpy as np
import onnx
from onnx import AttributeProto, TensorProto

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import model_graph  # noqa: E402
import onnx_layout  # noqa: E402
import weights_file  # noqa: E402

PASS_THROUGH = {"Identity", "Transpose", "Reshape", "Flatten", "Squeeze", "Unsqueeze", "Dropout"}
RESHAPES = {"Reshape", "Flatten", "Squeeze", "Unsqueeze"}

# Axis orders of 4-D activations, as the model's axes (0 batch, 1 channels,
# 2 height, 3 width) in the order the ONNX tensor holds them. FLAT is the
# 1 x C vector after pooling.
NCHW = (0, 1, 2, 3)
NHWC = (0, 2, 3, 1)
FLAT = "flat"


def layout_name(layout):
    return {NCHW: "NCHW", NHWC: "NHWC", FLAT: "a flat vector"}.get(layout, "axis order %s" % (layout,))


class Mismatch(Exception):
    pass


def short(name):
    return name[len(model_graph.PREFIX):] if name.startswith(model_graph.PREFIX) else name


def node_label(node):
    return "node '%s' (%s)" % (node.name or (node.output[0] if node.output else ""), node.op_type)


# The type each attribute this tool reads must have.
ATTRIBUTE_TYPES = {
    "kernel_shape": AttributeProto.INTS, "strides": AttributeProto.INTS, "dilations": AttributeProto.INTS,
    "pads": AttributeProto.INTS, "perm": AttributeProto.INTS, "axes": AttributeProto.INTS,
    "group": AttributeProto.INT, "transA": AttributeProto.INT, "transB": AttributeProto.INT,
    "keepdims": AttributeProto.INT, "axis": AttributeProto.INT, "alpha": AttributeProto.FLOAT,
    "beta": AttributeProto.FLOAT, "epsilon": AttributeProto.FLOAT, "auto_pad": AttributeProto.STRING,
}


def type_name(enum, value):
    try:
        return enum.Name(value)
    except ValueError:
        return "type %d" % value


def attributes(node):
    out = {}
    for a in node.attribute:
        want = ATTRIBUTE_TYPES.get(a.name)
        if want is not None and a.type != want:
            raise Mismatch("%s: attribute '%s' is %s, expected %s" % (
                node_label(node), a.name, type_name(AttributeProto.AttributeType, a.type),
                type_name(AttributeProto.AttributeType, want)))
        out[a.name] = onnx.helper.get_attribute_value(a)
    return out


# Element types a weight or constant may have: the numpy type of one element
# and the TensorProto field that holds typed (not raw) values.
ELEMENTS = {
    TensorProto.FLOAT: (np.float32, "float_data"),
    TensorProto.DOUBLE: (np.float64, "double_data"),
    TensorProto.FLOAT16: (np.float16, "int32_data"),
    TensorProto.BFLOAT16: (np.uint16, "int32_data"),
    TensorProto.INT8: (np.int8, "int32_data"),
    TensorProto.INT16: (np.int16, "int32_data"),
    TensorProto.INT32: (np.int32, "int32_data"),
    TensorProto.INT64: (np.int64, "int64_data"),
    TensorProto.UINT8: (np.uint8, "int32_data"),
    TensorProto.UINT16: (np.uint16, "int32_data"),
    TensorProto.UINT32: (np.uint32, "uint64_data"),
    TensorProto.UINT64: (np.uint64, "uint64_data"),
    TensorProto.BOOL: (np.bool_, "int32_data"),
}


def external_bytes(tensor, base_dir, size, what):
    """The `size` bytes of a tensor stored outside the model: only from a
    regular file named by a plain relative path inside `base_dir`."""
    info = {e.key: e.value for e in tensor.external_data}
    location = info.get("location", "")
    where = "%s: external data '%s'" % (what, location)
    parts = location.replace("\\", "/").split("/")
    if not location or "\0" in location or os.path.isabs(location) or location[:1] in ("/", "\\") or \
            ":" in parts[0] or ".." in parts:
        raise Mismatch("%s: only a plain relative path inside the model's folder is read" % where)
    try:
        offset = int(info.get("offset", "0"))
        length = int(info["length"]) if "length" in info else size
    except ValueError:
        raise Mismatch("%s: offset or length is not a number" % where)
    if offset < 0 or length != size:
        raise Mismatch("%s: offset %d, length %d; the tensor needs %d bytes" % (where, offset, length, size))
    folder = os.path.realpath(base_dir)
    path = os.path.realpath(os.path.join(folder, location))
    if os.path.commonpath([folder, path]) != folder:
        raise Mismatch("%s: leads out of the model's folder" % where)
    # Non-blocking, so that opening a FIFO cannot wait for a writer; the file
    # type is checked on the open descriptor.
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW | getattr(os, "O_CLOEXEC", 0))
    except OSError as e:
        raise Mismatch("%s: cannot open: %s" % (where, e.strerror))
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise Mismatch("%s: not a regular file" % where)
        if offset + size > st.st_size:
            raise Mismatch("%s: the file holds %d bytes; the tensor needs %d from offset %d"
                           % (where, st.st_size, size, offset))
        chunks, done = [], 0
        while done < size:
            chunk = os.pread(fd, min(size - done, 1 << 24), offset + done)
            if not chunk:
                raise Mismatch("%s: the file ended early" % where)
            chunks.append(chunk)
            done += len(chunk)
        return b"".join(chunks)
    finally:
        os.close(fd)


def tensor_array(tensor, base_dir, what):
    """The values of a TensorProto as a numpy array, after checking that its
    data holds exactly the elements its dims call for."""
    if tensor.data_type not in ELEMENTS:
        raise Mismatch("%s: element type %s is not a real number type" % (
            what, type_name(TensorProto.DataType, tensor.data_type)))
    if tensor.HasField("segment"):
        raise Mismatch("%s: segmented tensors are not supported" % what)
    dims = [int(d) for d in tensor.dims]
    if any(d < 0 for d in dims):
        raise Mismatch("%s: negative dims %s" % (what, dims))
    count = 1
    for d in dims:
        count *= d
    dtype, field = ELEMENTS[tensor.data_type]
    item = np.dtype(dtype).itemsize
    if tensor.data_location == TensorProto.EXTERNAL:
        raw = external_bytes(tensor, base_dir, count * item, what)
    elif tensor.HasField("raw_data"):
        raw = tensor.raw_data
        if len(raw) != count * item:
            raise Mismatch("%s: %d bytes of raw data; dims %s need %d" % (what, len(raw), dims, count * item))
    else:
        values = getattr(tensor, field)
        if len(values) != count:
            raise Mismatch("%s: %d values; dims %s need %d" % (what, len(values), dims, count))
        if tensor.data_type in (TensorProto.FLOAT16, TensorProto.BFLOAT16):
            array = np.array(values, dtype=np.uint32).astype(np.uint16)
            if tensor.data_type == TensorProto.FLOAT16:
                return array.view(np.float16).reshape(dims)
            return (array.astype(np.uint32) << 16).view(np.float32).reshape(dims)
        return np.array(values).astype(dtype).reshape(dims)
    array = np.frombuffer(raw, dtype=np.dtype(dtype).newbyteorder("<")).reshape(dims)
    if tensor.data_type == TensorProto.BFLOAT16:
        return (array.astype(np.uint32) << 16).view(np.float32)
    return array


def topological(nodes, available):
    """Nodes in an order where every input is produced before use: of the
    nodes whose inputs are ready, the one earliest in the file comes first
    (so a file already in order keeps its order). Each node and each input
    is visited a bounded number of times."""
    produced = set(available)
    waiting = {}  # tensor -> indices of the nodes waiting for it
    missing_count = []
    ready = []
    for index, node in enumerate(nodes):
        needed = {i for i in node.input if i != "" and i not in produced}
        missing_count.append(len(needed))
        for name in needed:
            waiting.setdefault(name, []).append(index)
        if not needed:
            ready.append(index)
    heapq.heapify(ready)
    ordered = []
    while ready:
        index = heapq.heappop(ready)
        node = nodes[index]
        ordered.append(node)
        for name in node.output:
            if name in produced:
                continue
            produced.add(name)
            for waiter in waiting.pop(name, ()):
                missing_count[waiter] -= 1
                if missing_count[waiter] == 0:
                    heapq.heappush(ready, waiter)
    if len(ordered) != len(nodes):
        missing = sorted(name for name in waiting if name not in produced)
        raise Mismatch("the graph uses tensors no node produces: %s" % ", ".join(missing[:5]))
    return ordered


class Walker:
    """Pairs ONNX nodes with the model's layer records."""

    def __init__(self, model, base_dir):
        self.graph = model.graph
        self.base_dir = base_dir
        self.layers, records = model_graph.build()
        self.record_shapes = dict(records)
        self.constants = {t.name: tensor_array(t, base_dir, "initializer '%s'" % t.name)
                          for t in self.graph.initializer}
        self.alias = {}        # ONNX tensor -> model tensor it holds
        self.layout = {}       # ONNX tensor -> its axis order (NCHW, NHWC, ... or FLAT)
        self.values = {}       # record name -> float array in ONNX layout
        self.sources = {}      # record name -> ONNX tensor it came from
        self.by_name = 0
        self.pos = 0
        self.size = {model_graph.INPUT: model_graph.INPUT_SHAPE[1:3]}  # model tensor -> (h, w)
        self.last_conv = None  # (layer, ONNX output) of the convolution just matched
        pool = next(i for i, l in enumerate(self.layers) if l.type == "GlobalAveragePool")
        self.pooled = {l.output for l in self.layers[pool:]}  # 1 x 1 spatially: reshapes change nothing
        consumers = {}
        for node in self.graph.node:
            for i in node.input:
                consumers[i] = consumers.get(i, 0) + 1
        self.consumers = consumers

    # --- helpers -----------------------------------------------------------

    def label(self, node):
        return node_label(node)

    def expected(self, node):
        if self.pos >= len(self.layers):
            raise Mismatch("%s: the model's graph has ended with its softmax; this node is extra" % self.label(node))
        return self.layers[self.pos]

    def describe(self, layer):
        if layer.type in ("Conv", "DepthwiseConv"):
            shape = onnx_layout.onnx_shape(layer.weights[0], self.record_shapes[layer.weights[0]])
            kind = "depthwise convolution" if layer.type == "DepthwiseConv" else "convolution"
            return "a %s '%s' with weights %s" % (kind, short(layer.name), list(shape))
        kinds = {"Relu": "ReLU", "HardSigmoid": "HardSigmoid (alpha 0.2, beta 0.5) of a hard swish",
                 "Mul": "the Mul of a hard swish", "Add": "an Add", "GlobalAveragePool": "global average pooling",
                 "MatMul": "the 576 x 3 classifier", "Softmax": "the softmax"}
        return "%s '%s'" % (kinds.get(layer.type, layer.type), short(layer.name))

    def fail(self, node, layer, what):
        raise Mismatch("%s: %s; expected %s" % (self.label(node), what, self.describe(layer)))

    def data(self, node, index):
        """The model tensor held by data input `index` of `node`."""
        name = node.input[index]
        if name in self.alias:
            return self.alias[name]
        if name in self.constants:
            raise Mismatch("%s: input %d is a constant where the model has activations" % (self.label(node), index))
        raise Mismatch("%s: input '%s' is not produced by the part of the graph matched so far"
                       % (self.label(node), name))

    def constant(self, node, index, what):
        name = node.input[index] if index < len(node.input) else ""
        if name not in self.constants:
            raise Mismatch("%s: the %s is not a constant (initializer or Constant node)" % (self.label(node), what))
        return name, self.constants[name]

    def take(self, node, record, onnx_name, array, what):
        """Pairs record `record` with ONNX tensor `onnx_name` after checking the shape."""
        expected = tuple(onnx_layout.onnx_shape(record, self.record_shapes[record]))
        shape = tuple(array.shape)
        if shape != expected:
            raise Mismatch("%s: %s '%s' has shape %s, expected %s for %s"
                           % (self.label(node), what, onnx_name, list(shape), list(expected), short(record)))
        if onnx_name in self.record_shapes:
            if onnx_name != record:
                raise Mismatch("%s: %s '%s' carries the name of another record of the model; expected %s here"
                               % (self.label(node), what, onnx_name, short(record)))
            self.by_name += 1
        self.values[record] = np.array(array, dtype=np.float64)
        self.sources[record] = onnx_name

    def require_layout(self, node, index, wanted, layer):
        got = self.layout.get(node.input[index])
        if got not in wanted:
            self.fail(node, layer, "its input %d is in %s, not %s" % (index, layout_name(got),
                                                                      " or ".join(layout_name(w) for w in wanted)))
        return got

    def advance(self, node, layer, layout=None):
        self.alias[node.output[0]] = layer.output
        self.layout[node.output[0]] = layout if layout is not None else self.layout.get(node.input[0])
        if layer.output not in self.size and layer.inputs[0] in self.size:
            self.size[layer.output] = self.size[layer.inputs[0]]
        self.pos += 1

    # --- operations --------------------------------------------------------

    def conv(self, node, layer):
        if node.op_type != "Conv":
            self.fail(node, layer, "found %s" % node.op_type)
        if self.data(node, 0) != layer.inputs[0]:
            self.fail(node, layer, "it reads %s" % short(self.data(node, 0)))
        self.require_layout(node, 0, (NCHW,), layer)
        p = layer.params
        kw, kh, left, right, top, bottom, sw, sh = (p[i] for i in range(8))
        group = p.get(10, 1)
        a = attributes(node)
        wname, weights = self.constant(node, 1, "weight")
        kernel = list(a.get("kernel_shape", weights.shape[2:]))
        if kernel != [kh, kw]:
            self.fail(node, layer, "kernel %s, expected [%d, %d]" % (kernel, kh, kw))
        if list(a.get("strides", [1, 1])) != [sh, sw]:
            self.fail(node, layer, "strides %s, expected [%d, %d]" % (list(a.get("strides", [1, 1])), sh, sw))
        if list(a.get("dilations", [1, 1])) != [1, 1]:
            self.fail(node, layer, "dilations %s, expected [1, 1]" % list(a["dilations"]))
        if a.get("group", 1) != group:
            self.fail(node, layer, "group %d, expected %d" % (a.get("group", 1), group))
        in_h, in_w = self.size[layer.inputs[0]]
        pads = self.pads(a, (in_h, in_w), (kh, kw), (sh, sw))
        if pads != [top, left, bottom, right]:
            self.fail(node, layer, "pads %s (top, left, bottom, right), expected %s"
                      % (pads, [top, left, bottom, right]))
        self.size[layer.output] = ((in_h + top + bottom - kh) // sh + 1, (in_w + left + right - kw) // sw + 1)
        self.take(node, layer.weights[0], wname, weights, "weight")
        oc = self.record_shapes[layer.weights[0]][0]
        if len(node.input) > 2 and node.input[2]:
            bname, bias = self.constant(node, 2, "bias")
        else:
            bname, bias = "(no bias)", np.zeros(oc, dtype=np.float32)
        self.take(node, layer.weights[1], bname, bias, "bias")
        self.last_conv = (layer, node.output[0])
        self.advance(node, layer, NCHW)

    def pads(self, a, size, kernel, strides):
        auto = a.get("auto_pad", b"NOTSET")
        auto = auto.decode() if isinstance(auto, bytes) else auto
        if auto in ("NOTSET", ""):
            return list(a.get("pads", [0, 0, 0, 0]))
        if auto == "VALID":
            return [0, 0, 0, 0]
        before, after = [], []
        for n, k, s in zip(size, kernel, strides):
            total = max((-(-n // s) - 1) * s + k - n, 0)
            small = total // 2
            before.append(small if auto == "SAME_UPPER" else total - small)
            after.append(total - before[-1])
        return [before[0], before[1], after[0], after[1]]

    def batch_norm(self, node):
        """Folds an inference BatchNormalization into the convolution before it."""
        if self.last_conv is None or node.input[0] != self.last_conv[1]:
            raise Mismatch("%s: a batch normalisation is accepted only right after a convolution" % self.label(node))
        if self.consumers.get(node.input[0], 0) != 1:
            raise Mismatch("%s: the convolution before it is also used unnormalised" % self.label(node))
        layer = self.last_conv[0]
        stats = [self.constant(node, i, what)[1].astype(np.float64)
                 for i, what in ((1, "scale"), (2, "bias"), (3, "mean"), (4, "variance"))]
        oc = self.record_shapes[layer.weights[0]][0]
        for s in stats:
            if s.shape != (oc,):
                raise Mismatch("%s: statistics of shape %s, expected [%d]" % (self.label(node), list(s.shape), oc))
        gamma, beta, mean, var = stats
        eps = attributes(node).get("epsilon", 1e-5)
        factor = gamma / np.sqrt(var + eps)
        w, b = layer.weights
        self.values[w] = self.values[w] * factor.reshape(-1, 1, 1, 1)
        self.values[b] = (self.values[b] - mean) * factor + beta
        self.alias[node.output[0]] = layer.output
        self.layout[node.output[0]] = NCHW
        self.last_conv = None

    def activation_pair(self, node, layer):
        """HardSigmoid record (the Mul record follows)."""
        if node.op_type == "HardSwish":
            raise Mismatch("%s: ONNX HardSwish is x * max(0, min(1, x / 6 + 0.5)), slope 1/6; this model's hard "
                           "swish is x * HardSigmoid(x) with alpha 0.2, beta 0.5 (expected %s)"
                           % (self.label(node), self.describe(layer)))
        if node.op_type != "HardSigmoid":
            self.fail(node, layer, "found %s, another activation" % node.op_type)
        a = attributes(node)
        alpha, beta = a.get("alpha", 0.2), a.get("beta", 0.5)
        if np.float32(alpha) != np.float32(onnx_layout.HARD_SIGMOID_ALPHA) or \
                np.float32(beta) != np.float32(onnx_layout.HARD_SIGMOID_BETA):
            self.fail(node, layer, "alpha %.9g, beta %.9g: another hard sigmoid" % (alpha, beta))
        if self.data(node, 0) != layer.inputs[0]:
            self.fail(node, layer, "it reads %s" % short(self.data(node, 0)))
        self.advance(node, layer)

    def elementwise(self, node, layer, op):
        if node.op_type != op:
            self.fail(node, layer, "found %s" % node.op_type)
        if len(node.input) != 2 or sorted(self.data(node, i) for i in (0, 1)) != sorted(layer.inputs):
            self.fail(node, layer, "its inputs are %s" % [short(self.alias.get(i, i)) for i in node.input])
        if self.layout.get(node.input[0]) != self.layout.get(node.input[1]):
            self.fail(node, layer, "its inputs are in %s and %s" % (layout_name(self.layout.get(node.input[0])),
                                                                   layout_name(self.layout.get(node.input[1]))))
        self.advance(node, layer)

    def unary(self, node, layer, ops):
        if node.op_type not in ops:
            self.fail(node, layer, "found %s%s" % (node.op_type, ", another activation" if layer.type == "Relu" else ""))
        if self.data(node, 0) != layer.inputs[0]:
            self.fail(node, layer, "it reads %s" % short(self.data(node, 0)))
        layout = self.layout.get(node.input[0])
        if node.op_type == "GlobalAveragePool":
            self.require_layout(node, 0, (NCHW,), layer)
        if node.op_type == "ReduceMean":
            a = attributes(node)
            axes = a.get("axes")
            if axes is None and len(node.input) > 1 and node.input[1] in self.constants:
                axes = [int(v) for v in self.constants[node.input[1]].ravel()]
            spatial = sorted(i for i, axis in enumerate(layout) if axis in (2, 3)) if layout != FLAT else None
            if axes is None or spatial is None or sorted(int(x) % 4 for x in axes) != spatial:
                self.fail(node, layer, "a mean over axes %s of a tensor in %s (the height and width are axes %s)"
                          % (list(axes) if axes is not None else "all", layout_name(layout), spatial))
            if not a.get("keepdims", 1):
                layout = FLAT
        if node.op_type == "Softmax":
            axis = attributes(node).get("axis", -1 if self.opset >= 13 else 1)
            channel = (1, -1) if layout == FLAT else (layout.index(1), layout.index(1) - 4)
            if axis not in channel:
                self.fail(node, layer, "softmax over axis %d of a tensor in %s" % (axis, layout_name(layout)))
        self.advance(node, layer, layout)

    def classifier(self, node, layer):
        bias_layer = self.layers[self.pos + 1]
        weight_record = layer.weights[0]
        if node.op_type in ("MatMul", "Gemm"):
            # The pooled vector with its channels last: flat, or 1 x 1 x 1 x C.
            self.require_layout(node, 0, (FLAT,) + ((self.layout.get(node.input[0]),)
                                                    if self.layout.get(node.input[0]) not in (None, FLAT) and
                                                    self.layout.get(node.input[0])[3] == 1 else ()), layer)
        if node.op_type == "MatMul":
            if self.data(node, 0) != layer.inputs[0]:
                self.fail(node, layer, "it reads %s" % short(self.data(node, 0)))
            name, w = self.constant(node, 1, "weight")
            self.take(node, weight_record, name, w, "weight (K x N)")
            self.advance(node, layer, FLAT)
            return
        if node.op_type != "Gemm":
            self.fail(node, layer, "found %s" % node.op_type)
        a = attributes(node)
        if a.get("transA", 0) != 0 or a.get("alpha", 1.0) != 1.0 or a.get("beta", 1.0) != 1.0:
            self.fail(node, layer, "Gemm with transA %d, alpha %g, beta %g (expected 0, 1, 1)"
                      % (a.get("transA", 0), a.get("alpha", 1.0), a.get("beta", 1.0)))
        if self.data(node, 0) != layer.inputs[0]:
            self.fail(node, layer, "it reads %s" % short(self.data(node, 0)))
        name, w = self.constant(node, 1, "weight")
        if a.get("transB", 0):
            self.take(node, weight_record, name, w.T, "weight (N x K with transB, transposed)")
        else:
            self.take(node, weight_record, name, w, "weight (K x N)")
        self.alias[node.output[0]] = layer.output
        self.layout[node.output[0]] = FLAT
        self.pos += 1
        if len(node.input) > 2 and node.input[2]:
            bname, b = self.constant(node, 2, "bias")
            self.take(node, bias_layer.weights[0], bname, b.reshape(-1) if b.ndim == 2 and b.shape[0] == 1 else b,
                      "bias")
            self.advance(node, bias_layer, FLAT)

    def bias_add(self, node, layer):
        if node.op_type != "Add" or len(node.input) != 2:
            self.fail(node, layer, "found %s" % node.op_type)
        data_index = 0 if node.input[0] in self.alias else 1
        if self.data(node, data_index) != layer.inputs[0]:
            self.fail(node, layer, "it reads %s" % short(self.data(node, data_index)))
        name, b = self.constant(node, 1 - data_index, "bias")
        if b.ndim == 2 and b.shape[0] == 1:
            b = b.reshape(-1)
        self.take(node, layer.weights[0], name, b, "bias")
        self.advance(node, layer, self.layout.get(node.input[data_index]))

    def pass_through(self, node):
        """Layout-only nodes: the data stays, its axis order may change."""
        model = self.data(node, 0)
        layout = self.layout.get(node.input[0])
        if node.op_type == "Transpose" and layout == FLAT:
            if list(attributes(node).get("perm", [1, 0])) != [0, 1]:
                raise Mismatch("%s: transposes the pooled vector" % self.label(node))
        elif node.op_type == "Transpose":
            perm = attributes(node).get("perm", [3, 2, 1, 0])
            if sorted(perm) != [0, 1, 2, 3]:
                raise Mismatch("%s: permutation %s of a 4-D tensor" % (self.label(node), list(perm)))
            layout = tuple(layout[p] for p in perm)
        elif node.op_type in RESHAPES:
            if model not in self.pooled:
                raise Mismatch("%s: reshapes %s, which the model passes on unchanged" % (self.label(node), short(model)))
            layout = FLAT
        self.alias[node.output[0]] = model
        self.layout[node.output[0]] = layout

    # --- the walk ----------------------------------------------------------

    def run(self, opset):
        self.opset = opset
        inputs = [i.name for i in self.graph.input if i.name not in self.constants]
        if len(inputs) != 1:
            raise Mismatch("the graph has %d data inputs, expected 1 (the image)" % len(inputs))
        self.alias[inputs[0]] = model_graph.INPUT
        image = next(i for i in self.graph.input if i.name == inputs[0])
        dims = [d.dim_value if d.HasField("dim_value") else None for d in image.type.tensor_type.shape.dim]
        _, h, w, c = model_graph.INPUT_SHAPE
        if dims[1:] == [h, w, c]:
            self.layout[inputs[0]] = NHWC
        elif dims[1:] == [c, h, w]:
            self.layout[inputs[0]] = NCHW
        else:
            raise Mismatch("the input '%s' has shape %s, expected 1 x %d x %d x %d (NHWC) or 1 x %d x %d x %d (NCHW)"
                           % (inputs[0], dims, h, w, c, c, h, w))
        nodes = [n for n in self.graph.node]
        for node in nodes:
            if node.op_type == "Constant":
                value = [a for a in node.attribute if a.name == "value"]
                if not value or value[0].type != AttributeProto.TENSOR:
                    raise Mismatch("%s: only tensor constants are supported" % self.label(node))
                self.constants[node.output[0]] = tensor_array(value[0].t, self.base_dir, self.label(node))
        nodes = [n for n in nodes if n.op_type != "Constant"]
        for node in topological(nodes, list(self.constants) + inputs):
            if node.op_type in PASS_THROUGH:
                self.pass_through(node)
                continue
            if node.op_type == "BatchNormalization":
                self.batch_norm(node)
                continue
            layer = self.expected(node)
            t = layer.type
            if t in ("Conv", "DepthwiseConv"):
                self.conv(node, layer)
            elif t == "HardSigmoid":
                self.activation_pair(node, layer)
            elif t == "Mul":
                self.elementwise(node, layer, "Mul")
            elif t == "Add" and not layer.weights:
                self.elementwise(node, layer, "Add")
            elif t == "Add":
                self.bias_add(node, layer)
            elif t == "Relu":
                self.unary(node, layer, ("Relu",))
            elif t == "GlobalAveragePool":
                self.unary(node, layer, ("GlobalAveragePool", "ReduceMean"))
            elif t == "MatMul":
                self.classifier(node, layer)
            elif t == "Softmax":
                self.unary(node, layer, ("Softmax",))
            else:
                raise Mismatch("no ONNX form known for layer type %s" % t)
            self.last_conv = self.last_conv if t in ("Conv", "DepthwiseConv") else None
        if self.pos < len(self.layers):
            raise Mismatch("the ONNX graph ends early; expected %s next" % self.describe(self.layers[self.pos]))
        outputs = [o.name for o in self.graph.output]
        if len(outputs) != 1 or self.alias.get(outputs[0]) != model_graph.OUTPUT:
            raise Mismatch("the graph's output %s is not the softmax of the classifier" % outputs)
        return self.values


def to_half_bits(name, source, values):
    if not np.all(np.isfinite(values)):
        bad = values[~np.isfinite(values)].ravel()[0]
        raise Mismatch("%s (from '%s'): %s in the values" % (short(name), source, bad))
    with np.errstate(over="ignore"):
        half = values.astype(np.float16)
    if not np.all(np.isfinite(half)):
        big = values[~np.isfinite(half)].ravel()[0]
        raise Mismatch("%s (from '%s'): %g is beyond half precision (largest 65504)" % (short(name), source, big))
    return half.view(np.uint16).astype("<u2").tobytes()


def import_model(path):
    """Returns ([(record name, record shape, binary16 bytes)] in record order,
    "name" or "structure")."""
    try:
        # Tensors stored outside the file are read by tensor_array, which
        # checks where they are; the library would follow any path.
        model = onnx.load(path, load_external_data=False)
    except Exception as e:  # the protobuf parser raises its own errors
        raise Mismatch("cannot read as ONNX: %s" % e)
    opset = max([o.version for o in model.opset_import if o.domain in ("", "ai.onnx")] or [13])
    walker = Walker(model, os.path.dirname(os.path.abspath(path)))
    values = walker.run(opset)
    _, records = model_graph.build()
    out = []
    for name, shape in records:
        # float64 to binary16 rounds once (float32 and float16 values widen
        # exactly), so the result is the nearest binary16 of the ONNX value.
        out.append((name, shape, to_half_bits(name, walker.sources[name], values[name])))
    matched = "name" if walker.by_name == len(records) else "structure"
    return out, matched


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("model", help="ONNX file of the content model's graph")
    ap.add_argument("output", help="weights file to write (TVMW, read by gen_model_tables.py --weights)")
    args = ap.parse_args(argv)
    try:
        tensors, matched = import_model(args.model)
    except Mismatch as e:
        print("import_onnx: %s: %s" % (args.model, e), file=sys.stderr)
        return 1
    try:
        weights_file.write(args.output, tensors)
    except OSError as e:
        print("import_onnx: cannot write %s: %s" % (args.output, e.strerror or e), file=sys.stderr)
        return 1
    print("import_onnx: wrote %s: %d tensors, %d values, matched by %s"
          % (args.output, len(tensors), sum(len(t[2]) // 2 for t in tensors), matched), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
