#!/usr/bin/python3
"""export_onnx.py and import_onnx.py: the exported model imports back to the
same tables, real-export variations (other names, Gemm, batch norm, automatic
padding) import by structure, and graphs that compute something else or carry
bad values are refused with the node named; hostile files (external data
outside the model's folder, devices, FIFOs, data shorter than its dims,
strings, complex numbers, mistyped attributes) are refused in one line.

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

    # --- hostile files: where tensor data comes from, and clean refusals ---

    def externalise(self, model, name, location, offset=None):
        """Moves initializer `name`'s bytes out of the model: the tensor then
        names `location` and holds no data itself. Returns the bytes."""
        t = initializer(model, name)
        data = t.raw_data
        t.ClearField("raw_data")
        t.data_location = onnx.TensorProto.EXTERNAL
        del t.external_data[:]
        entries = [("location", location)]
        if offset is not None:
            entries += [("offset", str(offset)), ("length", str(len(data)))]
        for key, value in entries:
            e = t.external_data.add()
            e.key, e.value = key, value
        return data

    def command(self, model, out_name="out.tvmw", folder=None):
        folder = folder or self.tmp.name
        path = os.path.join(folder, "model.onnx")
        onnx.save(model, path)
        out = os.path.join(self.tmp.name, out_name)
        # A FIFO or a device must be refused, not waited on or read without
        # end: the timeout turns a hang into a failure.
        r = subprocess.run(["/usr/bin/python3", os.path.join(TOOLS, "import_onnx.py"), path, out],
                           capture_output=True, text=True, timeout=60)
        return r, out

    def test_external_data_only_from_a_regular_file_inside_the_models_folder(self):
        stem_w = PREFIX + "Conv/Conv2D_weights_fused_bn"
        outside = tempfile.TemporaryDirectory()
        self.addCleanup(outside.cleanup)

        def link_to(target):
            def setup(folder, data):
                os.symlink(target, os.path.join(folder, "w.bin"))
            return setup

        def copy_outside(folder, data):
            with open(os.path.join(outside.name, "w.bin"), "wb") as f:
                f.write(data)  # the right bytes, but outside the folder
            os.symlink(os.path.join(outside.name, "w.bin"), os.path.join(folder, "w.bin"))

        def fifo(folder, data):
            os.mkfifo(os.path.join(folder, "w.bin"))

        def short_file(folder, data):
            with open(os.path.join(folder, "w.bin"), "wb") as f:
                f.write(data[:-4])

        def directory(folder, data):
            os.mkdir(os.path.join(folder, "w.bin"))

        nothing = None
        cases = [
            ("parent chain to /etc/passwd", "x/" + "../" * 12 + "etc/passwd", nothing, "plain relative path"),
            ("absolute path", "/etc/passwd", nothing, "plain relative path"),
            ("a device by absolute path", "/dev/zero", nothing, "plain relative path"),
            ("parent inside the path", "sub/../w.bin", nothing, "plain relative path"),
            ("symbolic link to /etc/passwd", "w.bin", link_to("/etc/passwd"), "leads out of the model's folder"),
            ("symbolic link to /dev/zero", "w.bin", link_to("/dev/zero"), "leads out of the model's folder"),
            ("symbolic link to the right bytes outside", "w.bin", copy_outside, "leads out of the model's folder"),
            ("a FIFO", "w.bin", fifo, "not a regular file"),
            ("a directory", "w.bin", directory, "not a regular file"),
            ("a file shorter than the tensor", "w.bin", short_file, "the tensor needs 1728"),
            ("no such file", "missing.bin", nothing, "cannot open"),
        ]
        for what, location, setup, part in cases:
            with self.subTest(what):
                folder = tempfile.mkdtemp(dir=self.tmp.name)
                model = exported()
                data = self.externalise(model, stem_w, location)
                if setup is not None:
                    setup(folder, data)
                r, out = self.command(model, folder=folder)
                self.assertEqual(r.returncode, 1, r.stderr)
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertIn("initializer '%s': external data '%s'" % (stem_w, location), lines[0])
                self.assertIn(part, lines[0])
                self.assertFalse(os.path.exists(out))

    def test_external_data_beside_the_model_reads_exactly_the_tensors_bytes(self):
        reference, _ = self.import_(exported())
        stem_w = PREFIX + "Conv/Conv2D_weights_fused_bn"
        dw_w = PREFIX + "expanded_conv/depthwise/depthwise_weights_fused_bn"
        model = exported()
        stem = self.externalise(model, stem_w, "stem.bin")
        with open(self.path("stem.bin"), "wb") as f:
            f.write(stem)
        # In a subfolder, at an offset, with bytes after it that are not read.
        os.mkdir(self.path("data"))
        dw = self.externalise(model, dw_w, "data/all.bin", offset=100)
        with open(self.path("data/all.bin"), "wb") as f:
            f.write(b"\x7f" * 100 + dw + b"\xff" * 64)
        self.assertEqual(self.import_(model)[0], reference)
        r, out = self.command(model)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(weights_file.read(out), weights_file.read(export_onnx.DEFAULT_WEIGHTS))

    def test_command_refuses_bad_tensors_and_attributes_in_one_line(self):
        stem_w = PREFIX + "Conv/Conv2D_weights_fused_bn"
        stem = PREFIX + "Conv/BatchNorm/FusedBatchNormV3_0"

        def short_raw(m):
            initializer(m, stem_w).raw_data = initializer(m, stem_w).raw_data[:-8]

        def huge_dims(m):
            t = initializer(m, stem_w)
            del t.dims[:]
            t.dims.extend([2 ** 31, 2 ** 31])

        def typed(data_type, field, values):
            def mutate(m):
                t = initializer(m, stem_w)
                t.ClearField("raw_data")
                t.data_type = data_type
                getattr(t, field).extend(values)
            mutate.__name__ = "typed_" + onnx.TensorProto.DataType.Name(data_type)
            return mutate

        def tensor_strides(m):
            set_attribute(node_named(m, stem), "strides", numpy_helper.from_array(np.array([2, 2], np.int64)))

        def int_strides(m):
            set_attribute(node_named(m, stem), "strides", 2)

        def no_output_folder(m):
            return "no/such/folder/out.tvmw"

        cases = [
            (short_raw, ["initializer '%s'" % stem_w, "1720 bytes of raw data", "need 1728"]),
            (huge_dims, ["initializer '%s'" % stem_w, "dims [2147483648, 2147483648]"]),
            (typed(onnx.TensorProto.STRING, "string_data", [b"x"] * 432),
             ["initializer '%s'" % stem_w, "element type STRING"]),
            (typed(onnx.TensorProto.COMPLEX64, "float_data", [0.5] * 864),
             ["initializer '%s'" % stem_w, "element type COMPLEX64"]),
            (typed(onnx.TensorProto.FLOAT, "float_data", [0.5] * 431), ["431 values", "need 432"]),
            (tensor_strides, ["node '%s' (Conv)" % stem, "attribute 'strides' is TENSOR, expected INTS"]),
            (int_strides, ["node '%s' (Conv)" % stem, "attribute 'strides' is INT, expected INTS"]),
            (no_output_folder, ["cannot write", "no/such/folder/out.tvmw", "No such file"]),
        ]
        for mutate, parts in cases:
            with self.subTest(mutate.__name__):
                model = exported()
                out_name = mutate(model) or "out.tvmw"
                r, out = self.command(model, out_name)
                self.assertEqual(r.returncode, 1, r.stderr)
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), 1, r.stderr)
                for part in parts:
                    self.assertIn(part, lines[0])
                self.assertFalse(os.path.exists(out))

    def test_topological_order_reads_each_node_a_bounded_number_of_times(self):
        class Node:
            reads = 0

            def __init__(self, inputs, outputs):
                self._inputs, self.output = inputs, outputs

            @property
            def input(self):
                Node.reads += 1
                return self._inputs

        # A chain listed last-first (each pass of a walk that retries what is
        # not ready yet would free one node: n * n / 2 reads), then a diamond
        # listed backwards, whose two ready branches keep the file's order.
        n = 20000
        chain = [Node(["t%d" % i], ["t%d" % (i + 1)]) for i in range(n)]
        ordered = import_onnx.topological(list(reversed(chain)), ["t0"])
        self.assertEqual(ordered, chain)
        self.assertLessEqual(Node.reads, 2 * n)
        a, b, c, d = (Node(["x"], ["a"]), Node(["a"], ["b"]), Node(["a"], ["c"]), Node(["b", "c", "b"], ["d"]))
        self.assertEqual(import_onnx.topological([d, c, b, a], ["x"]), [a, c, b, d])
        with self.assertRaises(import_onnx.Mismatch) as ctx:
            import_onnx.topological([d, b, a], ["x"])
        self.assertIn("no node produces: c", str(ctx.exception))


if __name__ == "__main__":
    unittest.main()
