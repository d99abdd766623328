#!/usr/bin/python3
"""export_onnx.py and import_onnx.py: the exported model imports back to the
same tables, real-export variations (other names, Gemm, batch norm, automatic
padding) import by structure, and graphs that compute something else or carry
bad values are refused with the node named.

Exit status 77 (a skip for CTest) when numpy or onnx is missing.
"""

import copy
import os
import subprocess
import sys
import tempfile
import unittest

try:
    import numpy as np
    import onnx
    from onnx import helper, numpy_helper
except ImportError as e:
    print("SKIPPED: %s (install python3-onnx)" % e)
    sys.exit(77)

ROOT = os.environ.get("TAVRO_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__)))))
TOOLS = os.path.join(ROOT, "tools", "model")
sys.path.insert(0, TOOLS)
import export_onnx  # noqa: E402
import import_onnx  # noqa: E402
import model_graph  # noqa: E402
import weights_file  # noqa: E402

PREFIX = model_graph.PREFIX


def exported():
    if not hasattr(exported, "model"):
        exported.model = export_onnx.build_model(weights_file.read(export_onnx.DEFAULT_WEIGHTS))
    return copy.deepcopy(exported.model)


def node_named(model, name):
    return next(n for n in model.graph.node if n.name == name)


def initializer(model, name):
    return next(t for t in model.graph.initializer if t.name == name)


def replace_initializer(model, name, array, new_name=None):
    t = initializer(model, name)
    t.CopyFrom(numpy_helper.from_array(array, new_name or name))


def set_attribute(node, name, value):
    for a in list(node.attribute):
        if a.name == name:
            node.attribute.remove(a)
    node.attribute.append(helper.make_attribute(name, value))


class OnnxTools(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def import_(self, model):
        path = self.path("model.onnx")
        onnx.save(model, path)
        return import_onnx.import_model(path)

    def refused(self, model):
        with self.assertRaises(import_onnx.Mismatch) as ctx:
            self.import_(model)
        return str(ctx.exception)

    def test_commands_round_trip_to_the_committed_tables(self):
        model_path, tvmw = self.path("export.onnx"), self.path("back.tvmw")
        run = lambda *args: subprocess.run(["/usr/bin/python3"] + list(args), check=True, capture_output=True)
        run(os.path.join(TOOLS, "export_onnx.py"), model_path)
        result = run(os.path.join(TOOLS, "import_onnx.py"), model_path, tvmw)
        self.assertIn(b"matched by name", result.stderr)
        run(os.path.join(TOOLS, "gen_model_tables.py"), "--weights", tvmw, "--output-dir", self.tmp.name)
        with open(os.path.join(self.tmp.name, "model_tables.cpp"), "rb") as f:
            generated = f.read()
        with open(os.path.join(ROOT, "src", "model", "model_tables.cpp"), "rb") as f:
            committed = f.read()
        # Byte for byte but for the first line, which names the weights file.
        generated, committed = generated.split(b"\n", 1), committed.split(b"\n", 1)
        self.assertIn(b"back.tvmw", generated[0])
        self.assertTrue(generated[1] == committed[1], "regenerated tables differ from src/model/model_tables.cpp")
        self.assertEqual(weights_file.read(tvmw), weights_file.read(export_onnx.DEFAULT_WEIGHTS))

    def test_a_real_exports_form_imports_by_structure_to_the_same_bits(self):
        model = exported()
        reference, _ = self.import_(model)
        g = model.graph
        # Converter names instead of the model's own.
        renames = {t.name: "onnx::Weight_%d" % i for i, t in enumerate(g.initializer)}
        for t in g.initializer:
            t.name = renames[t.name]
        for n in g.node:
            for i, name in enumerate(n.input):
                if name in renames:
                    n.input[i] = renames[name]
        # The classifier as Gemm with transB (weights N x K) and its bias.
        matmul = node_named(model, PREFIX + "dense/MatMul_0")
        bias_add = node_named(model, "dense")
        w_name = matmul.input[1]
        w = numpy_helper.to_array(initializer(model, w_name))
        replace_initializer(model, w_name, np.ascontiguousarray(w.T))
        gemm = helper.make_node("Gemm", [matmul.input[0], w_name, bias_add.input[1]], ["dense"], name="Gemm_0",
                                transB=1)
        index = list(g.node).index(matmul)
        g.node.remove(matmul)
        g.node.remove(bias_add)
        g.node.insert(index, gemm)
        # An unfolded batch norm (identity statistics) after the stem and
        # automatic padding on a stride-2 convolution.
        stem = node_named(model, PREFIX + "Conv/BatchNorm/FusedBatchNormV3_0")
        raw = stem.output[0] + "/raw"
        stem.output[0] = raw
        stats = []
        for role, value in (("gamma", 1.0), ("beta", 0.0), ("mean", 0.0), ("var", 1.0)):
            stats.append("bn_" + role)
            g.initializer.append(numpy_helper.from_array(np.full(16, value, np.float32), "bn_" + role))
        g.node.insert(list(g.node).index(stem) + 1, helper.make_node(
            "BatchNormalization", [raw] + stats, [PREFIX + "Conv/BatchNorm/FusedBatchNormV3_0"], epsilon=0.0))
        dw = node_named(model, PREFIX + "expanded_conv/depthwise/BatchNorm/FusedBatchNormV3_0")
        for a in list(dw.attribute):
            if a.name == "pads":
                dw.attribute.remove(a)
        set_attribute(dw, "auto_pad", "SAME_UPPER")
        # Pooling as a converter from a channels-last framework writes it:
        # back to NHWC, then a mean over axes 1 and 2 without kept axes.
        pool = node_named(model, PREFIX + "global_average_pooling2d/Mean_0")
        flatten = node_named(model, PREFIX + "global_average_pooling2d/Mean_0/flatten")
        at = list(g.node).index(pool)
        g.node.remove(pool)
        g.node.remove(flatten)
        g.node.insert(at, helper.make_node("Transpose", [pool.input[0]], ["to_nhwc"], perm=[0, 2, 3, 1]))
        g.node.insert(at + 1, helper.make_node("ReduceMean", ["to_nhwc"], [flatten.output[0]], axes=[1, 2],
                                               keepdims=0))
        # Nodes out of order in the file.
        nodes = list(g.node)
        del g.node[:]
        g.node.extend(nodes[40:] + nodes[:40])

        tensors, matched = self.import_(model)
        self.assertEqual(matched, "structure")
        self.assertEqual(tensors, reference)

    def test_rounds_float32_to_the_nearest_half_and_folds_batch_norm(self):
        model = exported()
        name = PREFIX + "Conv/Conv2D_weights_fused_bn"
        w = numpy_helper.to_array(initializer(model, name)).copy()
        w.flat[0] = np.float32(1.0 + 2.0 ** -11 + 2.0 ** -20)  # just above the midpoint: rounds up
        replace_initializer(model, name, w)
        tensors, _ = self.import_(model)
        data = dict((t[0], t[2]) for t in tensors)[name]
        self.assertEqual(np.frombuffer(data[:2], "<u2")[0], 0x3C01)

    def test_refuses_other_functions_bad_values_and_shapes(self):
        first_hs, first_mul = "Max__17_0", PREFIX + "activation/mul_1_0"
        stem_w = PREFIX + "Conv/Conv2D_weights_fused_bn"
        dw1 = PREFIX + "expanded_conv/depthwise/BatchNorm/FusedBatchNormV3_0"

        def hard_swish(m):
            hs, mul = node_named(m, first_hs), node_named(m, first_mul)
            m.graph.node.insert(list(m.graph.node).index(hs), helper.make_node(
                "HardSwish", [hs.input[0]], [mul.output[0]], name="HardSwish_0"))
            m.graph.node.remove(hs)
            m.graph.node.remove(mul)

        def slope(m):
            set_attribute(node_named(m, first_hs), "alpha", 1.0 / 6.0)

        def relu6(m):
            relu = node_named(m, PREFIX + "activation_1/Relu_0")
            relu.op_type = "Clip"

        def value(v):
            def mutate(m):
                w = numpy_helper.to_array(initializer(m, stem_w)).copy()
                w.flat[5] = v
                replace_initializer(m, stem_w, w)
            return mutate

        def fewer_channels(m):
            replace_initializer(m, stem_w, numpy_helper.to_array(initializer(m, stem_w))[:15].copy())

        def no_group(m):
            set_attribute(node_named(m, dw1), "group", 1)

        def classifier_transposed(m):
            name = PREFIX + "dense/MatMul/ReadVariableOp_0"
            replace_initializer(m, name, np.ascontiguousarray(numpy_helper.to_array(initializer(m, name)).T))

        def residual_skipped(m):
            add = node_named(m, PREFIX + "expanded_conv_2/Add/add_0")
            add.input[0] = add.input[1]

        def mean_over_channels(m):
            pool = node_named(m, PREFIX + "global_average_pooling2d/Mean_0")
            pool.op_type = "ReduceMean"
            pool.attribute.append(helper.make_attribute("axes", [1, 2]))

        def input_not_transposed(m):
            node_named(m, "input_1/to_nchw").op_type = "Identity"
            for a in list(node_named(m, "input_1/to_nchw").attribute):
                node_named(m, "input_1/to_nchw").attribute.remove(a)

        def reshape_inside(m):
            relu = node_named(m, PREFIX + "activation_1/Relu_0")
            relu.op_type = "Flatten"

        cases = [
            (mean_over_channels, ["(ReduceMean)", "a mean over axes [1, 2] of a tensor in NCHW"]),
            (input_not_transposed, ["(Conv)", "its input 0 is in NHWC, not NCHW"]),
            (reshape_inside, ["(Flatten)", "reshapes", "activation_1"]),
            (hard_swish, ["node 'HardSwish_0' (HardSwish)", "slope 1/6", "alpha 0.2"]),
            (slope, ["node 'Max__17_0' (HardSigmoid)", "alpha 0.166666672", "another hard sigmoid"]),
            (relu6, ["(Clip)", "another activation", "expected ReLU"]),
            (value(np.nan), ["Conv/Conv2D_weights_fused_bn", "nan"]),
            (value(np.inf), ["Conv/Conv2D_weights_fused_bn", "inf"]),
            (value(1e6), ["beyond half precision"]),
            (fewer_channels, ["node '%sConv/BatchNorm/FusedBatchNormV3_0' (Conv)" % PREFIX, "shape [15, 3, 3, 3]",
                              "expected [16, 3, 3, 3]"]),
            (no_group, ["(Conv)", "group 1, expected 16", "depthwise convolution"]),
            (classifier_transposed, ["(MatMul)", "shape [3, 576], expected [576, 3]"]),
            (residual_skipped, ["expanded_conv_2/Add/add_0' (Add)", "its inputs are"]),
        ]
        for mutate, parts in cases:
            with self.subTest(mutate.__name__):
                model = exported()
                mutate(model)
                message = self.refused(model)
                for part in parts:
                    self.assertIn(part, message)

    def test_command_reports_the_first_mismatch_and_writes_nothing(self):
        model = exported()
        set_attribute(node_named(model, "Max__104_0"), "beta", 0.6)
        path, out = self.path("bad.onnx"), self.path("never.tvmw")
        onnx.save(model, path)
        r = subprocess.run(["/usr/bin/python3", os.path.join(TOOLS, "import_onnx.py"), path, out],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("import_onnx: %s: node 'Max__104_0' (HardSigmoid)" % path, r.stderr)
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
