// ONNX Runtime (onnxruntime-node, CPU, one intra-op and one inter-op thread)
// as a worker of bench_peers: it loads the exported model, then answers one
// command per line on stdin with one line on stdout; it starts by printing
// "ready VERSION".
//   image PATH   load a 224 x 224 x 3 RGB byte image, normalised as our net
//                does ((byte - 127.5) * float(1 / 127.5)) -> "ok"
//   scores       run once -> the three scores
//   time N       run N times -> the nanoseconds of each run of
//                session.run (input and output tensors made outside it)
//   quit
//   node ort_worker.js NODE_MODULES_DIR MODEL.onnx
'use strict';
const fs = require('fs');
const path = require('path');
const readline = require('readline');

const [modules, model] = process.argv.slice(2);
const ort = require(path.join(modules, 'onnxruntime-node'));
const side = 224, bytesPerImage = side * side * 3;
const scale = Math.fround(0.007843137718737125);

(async () => {
  const session = await ort.InferenceSession.create(model, {
    executionProviders: ['cpu'],
    intraOpNumThreads: 1,
    interOpNumThreads: 1,
    executionMode: 'sequential',
    graphOptimizationLevel: 'all',
  });
  let feeds = null;
  const lines = readline.createInterface({input: process.stdin});
  const version = require(path.join(modules, 'onnxruntime-node', 'package.json')).version;
  process.stdout.write('ready ' + version + '\n');
  for await (const line of lines) {
    const [cmd, arg] = line.trim().split(/\s+/, 2);
    if (cmd === 'image') {
      const data = fs.readFileSync(arg);
      if (data.length < bytesPerImage) throw new Error('short image ' + arg);
      const input = new Float32Array(bytesPerImage);
      for (let j = 0; j < bytesPerImage; ++j) input[j] = Math.fround((data[j] - 127.5) * scale);
      feeds = {input_1: new ort.Tensor('float32', input, [1, side, side, 3])};
      process.stdout.write('ok\n');
    } else if (cmd === 'scores') {
      const out = await session.run(feeds);
      process.stdout.write(Array.from(out.output.data, (v) => v.toPrecision(9)).join(' ') + '\n');
    } else if (cmd === 'time') {
      const n = parseInt(arg, 10);
      const times = [];
      for (let i = 0; i < n; ++i) {
        const t0 = process.hrtime.bigint();
        await session.run(feeds);
        times.push(Number(process.hrtime.bigint() - t0));
      }
      process.stdout.write(times.join(' ') + '\n');
    } else if (cmd === 'quit') {
      break;
    }
  }
  process.exit(0);
})().catch((e) => {
  process.stdout.write('error ' + e.message.replace(/\s+/g, ' ') + '\n');
  process.exit(1);
});
