// Writes the seeds of fuzz_decrypt: envelopes sealed under the target's fixed key (bytes 0..31)
// and fixed password, each behind the control byte that opens it. Run: node make_decrypt_seeds.mjs
import { createCipheriv, pbkdf2Sync } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const out = join(dirname(fileURLToPath(import.meta.url)), 'corpus', 'decrypt');
mkdirSync(out, { recursive: true });

const key = Buffer.from([...Array(32).keys()]);
const password = 'correct horse';
const iv = Buffer.from('000102030405060708090a0b', 'hex');
const salt = Buffer.from('101112131415161718191a1b1c1d1e1f', 'hex');

function seal(k, text) {
  const c = createCipheriv('aes-256-gcm', k, iv);
  return Buffer.concat([c.update(text), c.final(), c.getAuthTag()]).toString('base64');
}

function put(name, control, text) {
  writeFileSync(join(out, name), Buffer.concat([Buffer.from([control]), Buffer.from(text)]));
}

const ivText = iv.toString('base64');
const keyEnv = JSON.stringify({ v: 1, alg: 'AES-GCM', iv: ivText, ct: seal(key, 'hello, world') });
put('key-mode', 0x01, keyEnv);
put('key-mode-no-fragment', 0x00, keyEnv);
put('key-mode-password-only', 0x02, keyEnv);
put('key-mode-own-fragment', 0x04, keyEnv + '\0AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8==');
put('key-mode-standard-alphabet', 0x04, keyEnv + '\0AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh+/');
put('key-mode-empty-content', 0x01, JSON.stringify({ v: 1, alg: 'AES-GCM', iv: ivText, ct: seal(key, '') }));
put('key-mode-spaced-keys', 0x01,
    ` { "V" : 1 , "Alg":"other", "IV":"${ivText}", "extra":[{"ct":"x"}], "Ct":"${seal(key, 'x')}" } `);

for (const iter of [1, 100, 999]) {
  const k = pbkdf2Sync(password, salt, iter, 32, 'sha256');
  const env = { v: 1, alg: 'AES-GCM', iv: ivText, ct: seal(k, 'secret text'), salt: salt.toString('base64') };
  if (iter !== 1) env.iter = iter;
  put(`pw-mode-${iter}`, 0x02, JSON.stringify(env));
  put(`pw-mode-${iter}-no-password`, 0x01, JSON.stringify(env));
}
const capped = { v: 1, alg: 'AES-GCM', iv: ivText, ct: seal(key, 'x'), salt: salt.toString('base64'), iter: 123456789 };
put('pw-mode-above-cap', 0x02, JSON.stringify(capped));

put('version-2', 0x01, keyEnv.replace('"v":1', '"v":2'));
put('version-text', 0x01, keyEnv.replace('"v":1', '"v":"1"'));
put('version-fraction', 0x01, keyEnv.replace('"v":1', '"v":1.0'));
put('text-after', 0x01, keyEnv + 'x');
put('short-iv', 0x01, keyEnv.replace(ivText, 'AAECAwQFBgcICQo='));
put('ct-line-breaks', 0x01, keyEnv.replace(/"ct":"(.{8})/, '"ct":"$1\\r\\n'));
put('escaped-key', 0x01, keyEnv.replace('"iv"', '"\\u0069v"'));
put('round-trip', 0x08, 'content to seal and open');
put('round-trip-empty', 0x08, '');
