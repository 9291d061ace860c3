// An independent reader and writer of encrypted paste envelopes, built only on Node's WebCrypto.
// The unit tests run it to prove that envelopes cross between the two implementations.
//
//   node envelope.mjs open <envelope> <fragment|-> <password|-> <content-out>
//   node envelope.mjs seal <content> <password|-> <envelope-out> <fragment-out> [compact|pretty]
//
// Every value travels in a file (a password's bytes exactly as stored); "-" means none. open
// also insists on the writer's exact form, so it is strict where a general reader would not be.
import { readFileSync, writeFileSync } from 'node:fs';
import { webcrypto } from 'node:crypto';

const { subtle } = webcrypto;
const ITERATIONS = 600000;

function fail(message) {
  process.stderr.write(`envelope.mjs: ${message}\n`);
  process.exit(1);
}

function readOptional(path) {
  return path === '-' ? null : readFileSync(path);
}

function strictStandardBase64(text, what) {
  if (typeof text !== 'string' || text.length % 4 !== 0 ||
      !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) {
    fail(`${what} is not standard base64 with padding: ${JSON.stringify(text)}`);
  }
  const bytes = Buffer.from(text, 'base64');
  if (bytes.toString('base64') !== text) fail(`${what} is not canonical base64`);
  return bytes;
}

async function aesKey(raw, usage) {
  return subtle.importKey('raw', raw, { name: 'AES-GCM' }, false, [usage]);
}

async function passwordKey(password, salt, iterations, usage) {
  const material = await subtle.importKey('raw', password, 'PBKDF2', false, ['deriveKey']);
  return subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations }, material,
                          { name: 'AES-GCM', length: 256 }, false, [usage]);
}

async function open([envelopePath, fragmentPath, passwordPath, outPath]) {
  const text = readFileSync(envelopePath, 'utf8');
  const env = JSON.parse(text);
  const pw = 'salt' in env;
  const keys = pw ? ['v', 'alg', 'iv', 'ct', 'salt', 'iter'] : ['v', 'alg', 'iv', 'ct'];
  if (JSON.stringify(Object.keys(env)) !== JSON.stringify(keys)) {
    fail(`keys ${JSON.stringify(Object.keys(env))}, wanted ${JSON.stringify(keys)}`);
  }
  if (JSON.stringify(env) !== text) fail('the envelope is not written compactly');
  if (env.v !== 1 || env.alg !== 'AES-GCM') fail('wrong v or alg');
  if (env.iv.length !== 16) fail('iv is not 16 characters');
  const iv = strictStandardBase64(env.iv, 'iv');
  const ct = strictStandardBase64(env.ct, 'ct');

  let key;
  if (pw) {
    if (env.iter !== ITERATIONS) fail(`iter is ${env.iter}`);
    if (env.salt.length !== 24 || !env.salt.endsWith('==')) fail('salt is not 24 characters');
    const salt = strictStandardBase64(env.salt, 'salt');
    const password = readOptional(passwordPath);
    if (!password) fail('a password is needed');
    key = await passwordKey(password, salt, env.iter, 'decrypt');
  } else {
    const fragment = readOptional(fragmentPath)?.toString('latin1') ?? fail('no key fragment');
    if (!/^[A-Za-z0-9_-]{43}$/.test(fragment)) fail(`bad key fragment ${fragment}`);
    const raw = Buffer.from(fragment, 'base64url');
    if (raw.length !== 32) fail('the key fragment is not 32 bytes');
    key = await aesKey(raw, 'decrypt');
  }
  let content;
  try {
    content = await subtle.decrypt({ name: 'AES-GCM', iv, tagLength: 128 }, key, ct);
  } catch {
    fail('the tag does not verify');
  }
  writeFileSync(outPath, Buffer.from(content));
}

async function seal([contentPath, passwordPath, envelopePath, fragmentPath, style = 'compact']) {
  const content = readFileSync(contentPath);
  const password = readOptional(passwordPath);
  const iv = webcrypto.getRandomValues(new Uint8Array(12));
  const env = { v: 1, alg: 'AES-GCM', iv: Buffer.from(iv).toString('base64'), ct: '' };
  let key;
  let fragment = '';
  if (password && password.length > 0) {
    const salt = webcrypto.getRandomValues(new Uint8Array(16));
    key = await passwordKey(password, salt, ITERATIONS, 'encrypt');
    env.salt = Buffer.from(salt).toString('base64');
    env.iter = ITERATIONS;
  } else {
    const raw = webcrypto.getRandomValues(new Uint8Array(32));
    key = await aesKey(raw, 'encrypt');
    fragment = Buffer.from(raw).toString('base64url');
  }
  const sealed = await subtle.encrypt({ name: 'AES-GCM', iv, tagLength: 128 }, key, content);
  env.ct = Buffer.from(sealed).toString('base64');
  writeFileSync(envelopePath, style === 'pretty' ? JSON.stringify(env, null, 2) + '\n'
                                                 : JSON.stringify(env));
  writeFileSync(fragmentPath, fragment);
}

const [command, ...args] = process.argv.slice(2);
if (command === 'open' && args.length === 4) {
  await open(args);
} else if (command === 'seal' && (args.length === 4 || args.length === 5)) {
  await seal(args);
} else {
  fail('usage: open <envelope> <fragment|-> <password|-> <out> | ' +
       'seal <content> <password|-> <envelope-out> <fragment-out> [compact|pretty]');
}
