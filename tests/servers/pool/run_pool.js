// Runs a foundation-stratum pool for the integration tests, on one host
// address (127.0.0.1 unless the config names another), in front of a
// regtest daemon. Several runners may run at once, each with its ports.
//
//   node run_pool.js CONFIG.json
//
// CONFIG: {"algo": "sha256d"|"scrypt", "host": address to listen on
// (default 127.0.0.1), "daemon": {"host", "port", "user", "password"},
// "address": payout address, "mweb": bool, "network": {"pubKeyHash",
// "scriptHash", "bech32"}, "ports": [{"port", "tls", "difficulty"}],
// "workdir": directory holding certificates/server.key and
// certificates/server.crt (for TLS ports), "user", "password": the only
// credentials authorized (user null: any worker, any password), "target":
// optional network target (64 hex digits) that the job manager is made to
// believe in}.
//
// Writes one JSON event per line on standard output ("listening" for each
// port, "started", "client", "authorize", "share", "log") and takes one
// JSON command per line on standard input: {"cmd": "send", "json":
// MESSAGE} sends MESSAGE to every connected client; {"cmd": "raw", "text":
// TEXT} writes TEXT as it is; {"cmd": "extranonce"} moves every client to
// another extranonce1, as a proxy in front of a pool does: the pool
// judges the client's shares with it from then on, the client is told
// with "mining.set_extranonce", and a new job follows (the old ones stay
// valid). An "unknown" event carries a line of a client that the library
// does not handle: a request it does not know, or a reply to a request of
// the pool's. A share event names the worker of the
// session and the submitted job, extranonce1, extranonce2, ntime and nonce,
// so that a test can tell whose share it was and find repeated ones.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const net = require('net');
const readline = require('readline');

const config = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const host = config.host || '127.0.0.1';
const emit = (event) => process.stdout.write(JSON.stringify(event) + '\n');

// The library listens on every interface when given only a port. A port
// it cannot take ends the runner, with the reason logged first.
const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function(...args) {
  if ((typeof args[0] === 'number' || /^\d+$/.test(String(args[0]))) &&
      typeof args[1] !== 'string') {
    args.splice(1, 0, host);
    this.once('listening', () => {
      const a = this.address();
      emit({event: 'listening', host: a.address, port: a.port});
    });
    this.once('error', (e) => {
      emit({event: 'log', severity: 'error', text: 'cannot listen on ' + host + ':' + args[0] + ': ' + e.message});
      process.exit(2);
    });
  }
  return listen.apply(this, args);
};

const Stratum = require('foundation-stratum');

// The native scrypt as built here gives wrong hashes; Node's own is right.
Stratum.algorithms.scrypt.hash = () => (data) =>
  crypto.scryptSync(data, data, 32, {N: 1024, r: 1, p: 1});

if (config.workdir) {
  process.chdir(config.workdir);
}

const network = Object.assign({
  peerMagic: 'fabfb5da',
  wif: 0xef,
  coin: 'regtest',
  bip32: {public: 0x043587cf, private: 0x04358394},
}, config.network);

const poolConfig = {
  name: 'orehound-test',
  coins: ['Regtest'],
  debug: true,
  banning: {enabled: false, time: 600, invalidPercent: 0.5, checkThreshold: 500, purgeInterval: 300},
  ports: config.ports.map((p) => ({
    port: p.port,
    enabled: true,
    tls: !!p.tls,
    difficulty: {
      initial: p.difficulty, minimum: p.difficulty, maximum: p.difficulty,
      targetTime: 15, retargetTime: 90, variance: 0.3,
    },
  })),
  p2p: {enabled: false},
  settings: {
    blockRefreshInterval: 1000,
    connectionTimeout: 600,
    jobRebroadcastTimeout: 60,
    tcpProxyProtocol: false,
  },
  primary: {
    address: config.address,
    coin: {
      name: 'Regtest',
      symbol: 'REG',
      getinfo: false,
      segwit: true,
      mweb: !!config.mweb,
      rewards: {},
      algorithms: {mining: config.algo, block: 'sha256d', coinbase: 'sha256d'},
      mainnet: network,
      testnet: network,
    },
    daemons: [config.daemon],
    recipients: [],
  },
  auxiliary: {enabled: false},
};
const portalConfig = {identifier: 'orehound', tls: {key: 'server.key', cert: 'server.crt'}};

const authorize = (ip, port, worker, aux, password, callback) => {
  const ok = config.user == null || (worker === config.user && password === config.password);
  emit({event: 'authorize', port, worker, ok});
  callback({error: null, authorized: ok, disconnect: false});
};

const pool = Stratum.create(poolConfig, portalConfig, authorize, () => {});

// A harder network target than regtest's makes the share difficulty
// matter: otherwise about every second hash is a block.
const setupJobManager = pool.setupJobManager;
pool.setupJobManager = function() {
  setupJobManager.apply(pool, arguments);
  if (config.target) {
    const processTemplate = pool.manager.processTemplate;
    pool.manager.processTemplate = function(rpcData, ...rest) {
      rpcData.target = config.target;
      return processTemplate.call(pool.manager, rpcData, ...rest);
    };
    const updateCurrentJob = pool.manager.updateCurrentJob;
    pool.manager.updateCurrentJob = function(rpcData, ...rest) {
      rpcData.target = config.target;
      return updateCurrentJob.call(pool.manager, rpcData, ...rest);
    };
  }
  // The manager's share event comes out of processShare synchronously
  // (the pool's own may come later, after a block submission): what was
  // submitted is put on the share there.
  let submission = null;
  pool.manager.prependListener('share', (share) => {
    if (share && submission) {
      share.submitted = submission;
    }
  });
  const processShare = pool.manager.processShare;
  pool.manager.processShare = function(...args) {
    submission = args[args.length - 1] || null;
    try {
      return processShare.apply(pool.manager, args);
    } finally {
      submission = null;
    }
  };
};

pool.on('log', (severity, text) => emit({event: 'log', severity, text: String(text)}));
pool.on('share', (share, type, blockValid) => {
  emit({
    event: 'share', type, block: !!blockValid, error: share.error || null, port: share.port || null,
    job: share.job || null, hash: share.hash || null, worker: share.addrPrimary || null,
    difficulty: share.difficulty || null,
    extranonce1: (share.submitted || {}).extraNonce1 || null,
    extranonce2: (share.submitted || {}).extraNonce2 || null,
    ntime: (share.submitted || {}).nTime || null,
    nonce: (share.submitted || {}).nonce || null,
  });
});
pool.on('started', () => {
  pool.stratum.on('client.connected', (client) => {
    emit({event: 'client', state: 'connected', port: client.socket.localPort,
      peer: client.socket.remoteAddress});
    client.on('socketDisconnect', () => emit({event: 'client', state: 'disconnected'}));
    client.on('unknownStratumMethod', (m) => emit({event: 'unknown', message: m}));
  });
  emit({event: 'started', host, ports: config.ports.map((p) => p.port)});
});
pool.setupPool();

readline.createInterface({input: process.stdin}).on('line', (line) => {
  let cmd;
  try {
    cmd = JSON.parse(line);
  } catch (e) {
    return;
  }
  const clients = pool.stratum ? Object.values(pool.stratum.stratumClients) : [];
  for (const client of clients) {
    if (cmd.cmd === 'send') {
      client.sendJson(cmd.json);
    } else if (cmd.cmd === 'raw') {
      client.socket.write(cmd.text);
    } else if (cmd.cmd === 'extranonce' && client.extraNonce1) {
      const moved = (parseInt(client.extraNonce1, 16) ^ 0x5a5a5a5a) >>> 0;
      client.extraNonce1 = moved.toString(16).padStart(client.extraNonce1.length, '0');
      client.sendJson({id: null, method: 'mining.set_extranonce',
        params: [client.extraNonce1, pool.manager.extraNonce2Size]});
      emit({event: 'extranonce', extranonce1: client.extraNonce1, size: pool.manager.extraNonce2Size});
    }
  }
  if (cmd.cmd === 'extranonce' && pool.manager && pool.manager.currentJob) {
    pool.manager.updateCurrentJob(pool.manager.currentJob.rpcData);
    emit({event: 'job', job: pool.manager.currentJob.jobId});
  }
  emit({event: 'sent', clients: clients.length});
}).on('close', () => process.exit(0));

