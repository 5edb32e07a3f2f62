// OSC 1.0 messages as the server's WebSocket carries them in binary frames.

const encoder = new TextEncoder();
const decoder = new TextDecoder();

function padded(bytes) {
  const out = new Uint8Array((bytes.length + 4) & ~3);
  out.set(bytes);
  return out;
}

// encode('/ondula/bpm', [['f', 120]]) -> ArrayBuffer. Types: f, i, s, T, F.
export function encode(address, args = []) {
  const parts = [padded(encoder.encode(address)),
    padded(encoder.encode(',' + args.map(([type]) => type).join('')))];
  for (const [type, value] of args) {
    if (type === 'f' || type === 'i') {
      const word = new DataView(new ArrayBuffer(4));
      if (type === 'f') word.setFloat32(0, value); else word.setInt32(0, value);
      parts.push(new Uint8Array(word.buffer));
    } else if (type === 's') {
      parts.push(padded(encoder.encode(String(value))));
    }
  }
  const size = parts.reduce((sum, part) => sum + part.length, 0);
  const out = new Uint8Array(size);
  let at = 0;
  for (const part of parts) { out.set(part, at); at += part.length; }
  return out.buffer;
}

function readString(view, at) {
  let end = at;
  while (end < view.byteLength && view.getUint8(end) !== 0) end++;
  const text = decoder.decode(new Uint8Array(view.buffer, view.byteOffset + at, end - at));
  return [text, (end + 4) & ~3];
}

// decode(ArrayBuffer) -> {address, args}; null for what is no OSC message.
export function decode(buffer) {
  try {
    const view = new DataView(buffer);
    let [address, at] = readString(view, 0);
    if (!address.startsWith('/')) return null;
    let types;
    [types, at] = readString(view, at);
    const args = [];
    for (const type of types.slice(1)) {
      if (type === 'f') { args.push(view.getFloat32(at)); at += 4; }
      else if (type === 'i') { args.push(view.getInt32(at)); at += 4; }
      else if (type === 'd') { args.push(view.getFloat64(at)); at += 8; }
      else if (type === 'h') { args.push(Number(view.getBigInt64(at))); at += 8; }
      else if (type === 's') { let text; [text, at] = readString(view, at); args.push(text); }
      else if (type === 'T') args.push(true);
      else if (type === 'F') args.push(false);
      else if (type === 'N') args.push(null);
      else return null;
    }
    return { address, args };
  } catch {
    return null;
  }
}
