#!/usr/bin/python3
"""Writes the model's weights as an ONNX model of the same graph, so that the
scores can be checked against any ONNX runtime.

Usage:
    /usr/bin/python3 tools/model/export_onnx.py OUT.onnx [--weights FILE]

The weights default to the committed set the tables are generated from
(tools/model/default_weights.tvmw). The ONNX graph (opset 13):
    input  "input_1"  float32 1 x 224 x 224 x 3 (NHWC, red green blue,
                      (byte - 127.5) * 0.007843137718737125)
    Transpose to NCHW, then one node per layer record: Conv (OIHW weights,
    pads as the records give them), Relu, HardSigmoid (alpha 0.2, beta 0.5)
    and Mul, Add, GlobalAveragePool and Flatten, MatMul (576 x 3), Add (bias),
    Softmax
    output "output"   float32 1 x 3
Initializers carry the weight records' names; the float32 values are the
binary16 values exactly, so import_onnx.py gives back the same bits.
Needs numpy and onnx (Debian: python3-numpy, python3-onnx).
"""

import argparse
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import model_graph  # noqa: E402
import onnx_layout  # noqa: E402
import weights_file  # noqa: E402

DEFAULT_WEIGHTS = os.path.join(HERE, "default_weights.tvmw")
NCHW_INPUT = model_graph.INPUT + "/nchw"


def build_model(weights):
    """weights: {name: ((n, h, w, c), array('H'))} -> onnx.ModelProto."""
    layers, records = model_graph.build()
    initializers = []
    for name, shape in records:
        if name not in weights:
            raise ValueError("the weights lack %s" % name)
        if tuple(weights[name][0]) != tuple(shape):
            raise ValueError("%s: shape %s, expected %s" % (name, weights[name][0], shape))
        values = np.array(weights[name][1], dtype=np.uint16).view(np.float16).astype(np.float32)
        initializers.append(numpy_helper.from_array(values.reshape(onnx_layout.onnx_shape(name, shape)), name))

    n, h, w, c = model_graph.INPUT_SHAPE
    nodes = [helper.make_node("Transpose", [model_graph.INPUT], [NCHW_INPUT], name="input_1/to_nchw",
                              perm=[0, 3, 1, 2])]

    def source(tensor):
        return NCHW_INPUT if tensor == model_graph.INPUT else tensor

    for layer in layers:
        p = layer.params
        inputs = [source(t) for t in layer.inputs]
        if layer.type in ("Conv", "DepthwiseConv"):
            kw, kh, left, right, top, bottom, sw, sh = (p[i] for i in range(8))
            nodes.append(helper.make_node(
                "Conv", inputs + layer.weights, [layer.output], name=layer.name,
                kernel_shape=[kh, kw], strides=[sh, sw], pads=[top, left, bottom, right],
                dilations=[1, 1], group=p.get(10, 1)))
        elif layer.type == "Relu":
            nodes.append(helper.make_node("Relu", inputs, [layer.output], name=layer.name))
        elif layer.type == "HardSigmoid":
            nodes.append(helper.make_node("HardSigmoid", inputs, [layer.output], name=layer.name,
                                          alpha=onnx_layout.HARD_SIGMOID_ALPHA,
                                          beta=onnx_layout.HARD_SIGMOID_BETA))
        elif layer.type in ("Mul", "Add"):
            nodes.append(helper.make_node(layer.type, inputs + layer.weights, [layer.output], name=layer.name))
        elif layer.type == "GlobalAveragePool":
            pooled = layer.output + "/nchw"
            nodes.append(helper.make_node("GlobalAveragePool", inputs, [pooled], name=layer.name))
            nodes.append(helper.make_node("Flatten", [pooled], [layer.output], name=layer.name + "/flatten",
                                          axis=1))
        elif layer.type == "MatMul":
            nodes.append(helper.make_node("MatMul", inputs + layer.weights, [layer.output], name=layer.name))
        elif layer.type == "Softmax":
            nodes.append(helper.make_node("Softmax", inputs, [layer.output], name=layer.name, axis=1))
        else:
            raise ValueError("no ONNX form for layer type %s" % layer.type)

    graph = helper.make_graph(
        nodes, "tavro_content_model",
        [helper.make_tensor_value_info(model_graph.INPUT, TensorProto.FLOAT, [n, h, w, c])],
        [helper.make_tensor_value_info(model_graph.OUTPUT, TensorProto.FLOAT, [1, 3])],
        initializer=initializers)
    model = helper.make_model(graph, producer_name="tavro export_onnx",
                              opset_imports=[helper.make_opsetid("", onnx_layout.OPSET)])
    # Readable by ONNX Runtime releases from 1.10 on.
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("output", help="the ONNX file to write")
    ap.add_argument("--weights", default=DEFAULT_WEIGHTS, help="weights file (default: %(default)s)")
    args = ap.parse_args(argv)
    try:
        model = build_model(weights_file.read(args.weights))
    except (OSError, ValueError) as e:
        print("export_onnx: %s" % e, file=sys.stderr)
        return 1
    onnx.save(model, args.output)
    print("export_onnx: wrote %s (%d nodes, %d initializers)"
          % (args.output, len(model.graph.node), len(model.graph.initializer)), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
