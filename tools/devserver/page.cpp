#include "page.h"

#include <boost/json.hpp>

#include "codec.h"

namespace devserver {
namespace {

// Ends inside the title element: page() puts the escaped title right after it, and kStyle opens
// with the rest of the title text and its closing tag.
constexpr char kHead[] = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="no-referrer">
<title>)";

constexpr char kStyle[] = R"( - quillnest (local)</title>
<style>
body{font:15px/1.5 system-ui,sans-serif;margin:0;background:#f6f5f2;color:#222}
header{padding:10px 20px;background:#2d3a4a;color:#fff;font-weight:600}
header small{font-weight:400;opacity:.7}
main{max-width:1000px;margin:20px auto;padding:0 20px}
h1{font-size:1.3em;margin:0 0 4px;overflow-wrap:anywhere}
.meta{color:#666;font-size:.9em;margin-bottom:12px}
.note{background:#fff6d9;border:1px solid #e8d48a;border-radius:6px;padding:8px 12px}
pre{background:#fff;border:1px solid #ddd;border-radius:6px;padding:12px;overflow:auto;
white-space:pre-wrap;overflow-wrap:anywhere;font:13px/1.45 ui-monospace,Menlo,Consolas,monospace}
input,button{font:inherit;padding:4px 10px}
#status{color:#a33;min-height:1.5em}
</style>
</head>
<body>
<header>quillnest <small>local stand-in</small></header>
<main>
)";

constexpr char kTail[] = "</main>\n</body>\n</html>\n";

// Runs only for pastes the server does not show itself. Every secret stays in the browser:
// the key comes from location.hash, which no request carries, and the envelope password only
// feeds the key derivation here.
constexpr char kScript[] = R"(<script>
(() => {
  'use strict';
  const info = JSON.parse(document.getElementById('paste-info').textContent);
  const out = document.getElementById('content');
  const status = document.getElementById('status');
  const form = document.getElementById('unlock');
  const pw = document.getElementById('pw');
  const reveal = document.getElementById('reveal');
  const MAX_ITER = 10000000;
  class Problem extends Error {}
  const damaged = () => new Problem('the encrypted data is damaged');
  const say = (text) => { status.textContent = text; };
  let envelopeText = null;  // kept so another password can be tried without a new fetch

  function bytesOf(binary) {
    return Uint8Array.from(binary, (c) => c.charCodeAt(0));
  }
  function base64(text) {
    const clean = text.replace(/[\r\n]/g, '');
    if (clean.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(clean)) throw damaged();
    try { return bytesOf(atob(clean)); } catch (e) { throw damaged(); }
  }
  function keyFromHash() {
    const frag = location.hash.slice(1).replace(/=+$/, '');
    if (frag === '') {
      throw new Problem('this paste is encrypted: use the full link including the part after #');
    }
    const broken = new Problem('the key in the link is broken');
    if (!/^[A-Za-z0-9_-]+$/.test(frag) || frag.length % 4 === 1) throw broken;
    let std = frag.replace(/-/g, '+').replace(/_/g, '/');
    while (std.length % 4) std += '=';
    let key;
    try { key = bytesOf(atob(std)); } catch (e) { throw broken; }
    if (key.length !== 32) throw broken;
    return key;
  }
  function field(obj, name) {
    for (const k of Object.keys(obj)) if (k.toLowerCase() === name) return obj[k];
    return undefined;
  }
  function text(obj, name) {
    const v = field(obj, name);
    if (v === undefined || v === null) return '';
    if (typeof v !== 'string') throw damaged();
    return v;
  }
  async function openEnvelope(envText, password) {
    let env;
    try { env = JSON.parse(envText); } catch (e) { throw damaged(); }
    if (env === null || typeof env !== 'object' || Array.isArray(env)) throw damaged();
    if (field(env, 'v') !== 1) throw damaged();
    const iv = base64(text(env, 'iv'));
    const ct = base64(text(env, 'ct'));
    const saltText = text(env, 'salt');
    if (iv.length !== 12) throw damaged();
    let key;
    if (saltText !== '') {
      if (!password) {
        form.hidden = false;
        throw new Problem('this paste is encrypted with a password: enter it above');
      }
      const salt = base64(saltText);
      const iter = field(env, 'iter');
      if (iter !== undefined && iter !== null && !Number.isInteger(iter)) throw damaged();
      if (iter > MAX_ITER) throw damaged();
      const base = await crypto.subtle.importKey(
          'raw', new TextEncoder().encode(password), 'PBKDF2', false, ['deriveKey']);
      key = await crypto.subtle.deriveKey(
          {name: 'PBKDF2', salt, iterations: Math.max(iter || 0, 1), hash: 'SHA-256'}, base,
          {name: 'AES-GCM', length: 256}, false, ['decrypt']);
    } else {
      key = await crypto.subtle.importKey('raw', keyFromHash(), 'AES-GCM', false, ['decrypt']);
    }
    try {
      return new Uint8Array(
          await crypto.subtle.decrypt({name: 'AES-GCM', iv, tagLength: 128}, key, ct));
    } catch (e) {
      throw new Problem(saltText !== '' ? 'wrong password'
                                        : 'the key in the link does not match this paste');
    }
  }
  async function fetchRaw(password) {
    let url = '/raw/' + encodeURIComponent(info.id);
    if (info.password) url += '?password=' + encodeURIComponent(password);
    const r = await fetch(url, {cache: 'no-store', credentials: 'omit'});
    if (r.status === 401) {
      form.hidden = false;
      throw new Problem(password ? 'wrong password' : 'this paste needs its password');
    }
    if (!r.ok) throw new Problem((await r.text()).trim() || 'the server answered ' + r.status);
    return {bytes: new Uint8Array(await r.arrayBuffer()),
            encrypted: !!r.headers.get('X-Encrypted')};
  }
  function display(bytes) {
    out.textContent = new TextDecoder('utf-8').decode(bytes);
    out.hidden = false;
    form.hidden = true;
    if (reveal) reveal.hidden = true;
    say('');
  }
  async function show(password) {
    say('');
    try {
      if (envelopeText === null) {
        if (info.enc && !(window.crypto && crypto.subtle)) {
          throw new Problem('this browser offers no WebCrypto here: open the page over ' +
                            'HTTPS or from 127.0.0.1');
        }
        const got = await fetchRaw(password);
        if (!got.encrypted) return display(got.bytes);
        envelopeText = new TextDecoder('utf-8').decode(got.bytes);
      }
      display(await openEnvelope(envelopeText, password));
    } catch (e) {
      say(e instanceof Problem ? e.message : 'cannot show this paste: ' + e.message);
    }
  }

  form.addEventListener('submit', (ev) => { ev.preventDefault(); show(pw.value); });
  if (info.password || info.enc === 'pw') {
    form.hidden = false;
    pw.focus();
  } else if (reveal) {
    reveal.hidden = false;
    reveal.addEventListener('click', () => show(''));
  } else {
    show('');
  }
})();
</script>
)";

// JSON for a <script> block: "<", ">" and "&" escaped so the text cannot close the block.
std::string scriptSafeJson(const boost::json::value& v) {
  std::string out;
  for (char c : boost::json::serialize(v)) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string page(const std::string& title, const std::string& body) {
  // body goes in unescaped, so callers must hand over markup whose stored text is already escaped;
  // only the title is escaped here.
  return kHead + htmlEscape(title) + kStyle + body + kTail;
}

}  // namespace

std::string pastePage(const Paste& paste, const std::string& content) {
  // The same plain test as the service's page route uses, so a plain paste handed over with its
  // content never takes the script branch.
  const bool plain = paste.enc.empty() && paste.password.empty() && !paste.burn;
  const std::string title = paste.title.empty() ? "Untitled" : toValidUtf8(paste.title);
  // An encrypted paste with a recorded enc_size shows that size rather than the stored envelope's:
  // with enc_size 100 and a 180-byte envelope, the meta line reads 100 bytes.
  const long long size = paste.encSize && !paste.enc.empty()
                             ? static_cast<long long>(*paste.encSize)
                             : static_cast<long long>(paste.content->size());

  std::string meta;
  if (!paste.syntax.empty()) meta += htmlEscape(toValidUtf8(paste.syntax)) + " &middot; ";
  meta += std::to_string(size) + " bytes &middot; " + std::to_string(paste.views) +
          " views &middot; created " + rfc3339Utc(paste.created);
  if (!paste.folder.empty()) meta += " &middot; folder " + htmlEscape(toValidUtf8(paste.folder));
  if (!paste.enc.empty()) meta += " &middot; encrypted in your browser";
  // The raw link appears only for plain pastes, whose /raw/ answer needs neither a password nor
  // decryption.
  if (plain) meta += " &middot; <a href=\"/raw/" + paste.id + "\">raw</a>";

  std::string body = "<h1>" + htmlEscape(title) + "</h1>\n<div class=\"meta\">" + meta + "</div>\n";
  if (plain) {
    // The text is made valid UTF-8 before escaping, so the page matches its declared charset.
    body += "<pre id=\"content\">" + htmlEscape(toValidUtf8(content)) + "</pre>\n";
    return page(title, body);
  }

  // The reveal button starts hidden, and the script unhides it only when it does not bring up the
  // password form instead.
  if (paste.burn) {
    body +=
        "<p class=\"note\">This paste is deleted after its first view.</p>\n"
        "<p><button type=\"button\" id=\"reveal\" hidden>Show it</button></p>\n";
  }
  body +=
      "<form id=\"unlock\" hidden><label>Password <input type=\"password\" id=\"pw\" "
      "autocomplete=\"off\"></label> <button type=\"submit\">Open</button></form>\n"
      "<p id=\"status\" role=\"status\"></p>\n"
      "<pre id=\"content\" hidden></pre>\n";
  // The script reads id to build the /raw/ address; password decides whether the form comes first
  // and whether the typed password is sent with the fetch; an enc of "pw" also brings the form up
  // front.
  boost::json::object info;
  info["id"] = paste.id;
  info["enc"] = toValidUtf8(paste.enc);
  info["password"] = !paste.password.empty();
  info["burn"] = paste.burn;
  // The info block and the script come after the form, status and pre elements because the script
  // looks them up by id as soon as it runs.
  body += "<script type=\"application/json\" id=\"paste-info\">" + scriptSafeJson(info) +
          "</script>\n" + kScript;
  return page(title, body);
}

std::string notFoundPage() {
  // Used for unknown ids and for private pastes alike, so the wording does not tell the two apart.
  return page("Not found",
              "<h1>Paste not found</h1>\n<p>It never existed, was deleted, or has expired.</p>\n");
}

}  // namespace devserver
