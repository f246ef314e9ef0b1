// Builds signed regtest transactions with the bcoin library for the
// integration tests (bcoin's node runs without a wallet).
// Input on stdin, one JSON object:
//   {"op": "addresses"}
//     -> {"p2pkh": "R...", "p2wpkh": "rb1..."} of the test key
//   {"op": "spend", "blocks": [raw block hex, ...], "witness": bool,
//    "height": h of the first block, "fee": base units}
//     -> {"txs": [raw tx hex, ...]} spending output 0 of each block's
//        coinbase (which must pay the test key) back to the test key.
'use strict';

const path = require('path');
const bcoin = require(path.join(process.env.BCOIN_DIR || '.', 'node_modules', 'bcoin'));
const crypto = require('crypto');

const network = bcoin.Network.get('regtest');
const priv = crypto.createHash('sha256').update('orehound integration test key').digest();

function ring(witness) {
  const r = bcoin.KeyRing.fromPrivate(priv, true);
  r.witness = witness;
  return r;
}

let input = '';
process.stdin.on('data', (d) => { input += d; });
process.stdin.on('end', () => {
  const req = JSON.parse(input);
  if (req.op === 'addresses') {
    process.stdout.write(JSON.stringify({
      p2pkh: ring(false).getAddress('string', network),
      p2wpkh: ring(true).getAddress('string', network),
    }));
    return;
  }
  const key = ring(!!req.witness);
  const txs = [];
  req.blocks.forEach((raw, i) => {
    const block = bcoin.Block.fromRaw(Buffer.from(raw, 'hex'));
    const cb = block.txs[0];
    const mtx = new bcoin.MTX();
    mtx.addTX(cb, 0, req.height + i);
    mtx.addOutput(key.getAddress(), cb.outputs[0].value - req.fee);
    mtx.sign(key);
    if (!mtx.verify())
      throw new Error('transaction does not verify');
    txs.push(mtx.toTX().toRaw().toString('hex'));
  });
  process.stdout.write(JSON.stringify({txs}));
});
