// Runs an ONNX model of the content model with ONNX Runtime (onnxruntime-node,
// CPU) on raw 224 x 224 x 3 RGB images and prints the three scores of each
// image on one line.
//   node ort_scores.js MODEL.onnx IMAGES.rgb NODE_MODULES_DIR
'use strict';
const fs = require('fs');
const path = require('path');

const [model, images, modules] = process.argv.slice(2);
const ort = require(path.join(modules, 'onnxruntime-node'));
const side = 224, bytesPerImage = side * side * 3;
// The model's input: (byte - 127.5) * 0.007843137718737125 in float32, as
// the engine normalises (one float multiplication of exact operands).
const scale = Math.fround(0.007843137718737125);

(async () => {
  const session = await ort.InferenceSession.create(model, {executionProviders: ['cpu'], intraOpNumThreads: 1});
  const data = fs.readFileSync(images);
  for (let off = 0; off + bytesPerImage <= data.length; off += bytesPerImage) {
    const input = new Float32Array(bytesPerImage);
    for (let j = 0; j < bytesPerImage; ++j) input[j] = Math.fround((data[off + j] - 127.5) * scale);
    const out = await session.run({input_1: new ort.Tensor('float32', input, [1, side, side, 3])});
    console.log(Array.from(out.output.data, (v) => v.toPrecision(9)).join(' '));
  }
})().catch((e) => {
  console.error('ort_scores: ' + e.message);
  process.exit(1);
});
