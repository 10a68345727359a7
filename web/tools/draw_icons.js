// Draws the twelve 16 x 16 icons of the web interface as PNG images: colour with an alpha
// channel, except the favicon, which is opaque. draw_icons() returns { file name: bytes }.
'use strict';
const zlib = require('zlib');

const N = 16;

const crc_table = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crc_table[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

// RGBA pixels (Uint8Array of N*N*4) to a PNG; `alpha` false writes RGB.
function png(pixels, alpha) {
  const channels = alpha ? 4 : 3;
  const raw = Buffer.alloc(N * (1 + N * channels));
  for (let y = 0; y < N; y++) {
    raw[y * (1 + N * channels)] = 0;  // no filter
    for (let x = 0; x < N; x++)
      for (let c = 0; c < channels; c++)
        raw[y * (1 + N * channels) + 1 + x * channels + c] = pixels[(y * N + x) * 4 + c];
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(N, 0);
  ihdr.writeUInt32BE(N, 4);
  ihdr[8] = 8;
  ihdr[9] = alpha ? 6 : 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function rgb(hex) {
  return [parseInt(hex.slice(1, 3), 16), parseInt(hex.slice(3, 5), 16),
          parseInt(hex.slice(5, 7), 16), 255];
}

class canvas {
  constructor(background) {
    this.p = new Uint8Array(N * N * 4);
    if (background) for (let i = 0; i < N * N; i++) this.p.set(background, i * 4);
  }
  set(x, y, color) {
    x = Math.round(x);
    y = Math.round(y);
    if (x >= 0 && x < N && y >= 0 && y < N) this.p.set(color, (y * N + x) * 4);
  }
  // Every pixel whose centre lies between radii r0 and r1 of (cx, cy) and for which keep(angle)
  // holds (angle in degrees, 0 to the right, counter-clockwise, y up).
  ring(cx, cy, r0, r1, color, keep = () => true) {
    for (let y = 0; y < N; y++)
      for (let x = 0; x < N; x++) {
        const dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        const d = Math.hypot(dx, dy);
        const a = (Math.atan2(-dy, dx) * 180 / Math.PI + 360) % 360;
        if (d >= r0 && d <= r1 && keep(a)) this.set(x, y, color);
      }
  }
  disc(cx, cy, r, color) { this.ring(cx, cy, -1, r, color); }
  line(x0, y0, x1, y1, color, width = 1) {
    const steps = Math.max(Math.abs(x1 - x0), Math.abs(y1 - y0)) * 4 + 1;
    for (let i = 0; i <= steps; i++) {
      const x = x0 + (x1 - x0) * i / steps, y = y0 + (y1 - y0) * i / steps;
      for (let w = 0; w < width; w++) this.set(x + (Math.abs(y1 - y0) > Math.abs(x1 - x0) ? w : 0),
                                                y + (Math.abs(y1 - y0) > Math.abs(x1 - x0) ? 0 : w), color);
    }
  }
  rect(x0, y0, w, h, color) {
    for (let y = y0; y < y0 + h; y++) for (let x = x0; x < x0 + w; x++) this.set(x, y, color);
  }
  // Rows of text: '.' transparent, other characters looked up in `palette`.
  art(rows, palette) {
    rows.forEach((row, y) => [...row].forEach((ch, x) => { if (palette[ch]) this.set(x, y, palette[ch]); }));
  }
}

function arrow_head(c, x, y, dx, dy, color) {
  // A small filled triangle pointing along (dx, dy).
  for (let i = 0; i < 4; i++)
    for (let j = -i; j <= i; j++) c.set(x - dx * i + dy * j, y - dy * i - dx * j, color);
}

function draw_icons() {
  const icons = {};
  const green = rgb('#338822'), dark = rgb('#333333'), red = rgb('#cc2211'),
        blue = rgb('#2255aa'), yellow = rgb('#f0b000'), orange = rgb('#e07000');

  icons['empty.png'] = png(new canvas().p, true);

  const fav = new canvas(rgb('#448833'));
  for (let y = 2; y < N; y += 4) for (let x = 2; x < N; x += 4) fav.rect(x, y, 2, 2, rgb('#ddeebb'));
  icons['favicon.png'] = png(fav.p, false);

  const integrate = new canvas();
  const star = [[8, 3], [13, 7], [11, 13], [5, 13], [3, 7]];
  for (const [x, y] of star) integrate.line(8, 8, x, y, blue);
  for (const [x, y] of star) integrate.disc(x + 0.5, y + 0.5, 1.5, blue);
  integrate.disc(8.5, 8.5, 2, dark);
  integrate.line(1, 1, 5, 5, red, 2);
  arrow_head(integrate, 6, 6, 1, 1, red);
  icons['integrate.png'] = png(integrate.p, true);

  const kill = new canvas();
  kill.art([
    '................',
    '.....XXXXXX.....',
    '....XXXXXXXX....',
    '...XXXXXXXXXX...',
    '...XX..XX..XX...',
    '...XX..XX..XX...',
    '...XXXXXXXXXX...',
    '....XXXX.XXX....',
    '.....XXXXXX.....',
    '.....X.X.X......',
    '.XX..........XX.',
    '..XXX......XXX..',
    '....XXX..XXX....',
    '......XXXX......',
    '....XXX..XXX....',
    '..XXX......XXX..',
  ], { X: dark });
  icons['kill.png'] = png(kill.p, true);

  const sun = new canvas();
  sun.disc(8, 8, 3.6, yellow);
  for (let a = 0; a < 360; a += 45) {
    const r = a * Math.PI / 180;
    sun.line(8 + Math.cos(r) * 5, 8 - Math.sin(r) * 5, 8 + Math.cos(r) * 7, 8 - Math.sin(r) * 7, orange);
  }
  icons['make_chief.png'] = png(sun.p, true);

  const relink = new canvas();
  relink.line(3, 4, 8, 12, green, 2);
  relink.line(13, 4, 8, 12, green, 2);
  for (const [x, y] of [[3, 4], [13, 4], [8, 12]]) relink.disc(x + 0.5, y + 0.5, 2.2, blue);
  icons['relink.png'] = png(relink.p, true);

  const unlink = new canvas();
  for (let x = 5; x <= 11; x++) if (x !== 8) unlink.rect(x, 7, 1, 2, red);
  unlink.disc(3, 8, 2.5, blue);
  unlink.disc(13, 8, 2.5, blue);
  icons['unlink.png'] = png(unlink.p, true);

  const remove = new canvas();
  remove.ring(8, 8, 5, 7, red);
  remove.line(4, 4, 12, 12, red, 2);
  icons['remove.png'] = png(remove.p, true);

  const restart = new canvas();
  restart.ring(8, 8, 4.5, 6.5, green, (a) => a > 20 && a < 160);
  restart.ring(8, 8, 4.5, 6.5, blue, (a) => a > 200 && a < 340);
  arrow_head(restart, 3, 9, 0, 1, green);
  arrow_head(restart, 12, 7, 0, -1, blue);
  icons['restart.png'] = png(restart.p, true);

  const scan = new canvas();
  for (let y = 1; y < N; y += 5) for (let x = 1; x < N; x += 5) scan.rect(x, y, 4, 4, x === y ? green : blue);
  icons['scan.png'] = png(scan.p, true);

  const term = new canvas();
  term.ring(8, 8.5, 4.5, 6.5, red, (a) => a < 60 || a > 120);
  term.rect(7, 0, 2, 8, red);
  icons['terminate.png'] = png(term.p, true);

  const collect = new canvas();
  collect.line(1, 1, 5, 5, green, 2);
  arrow_head(collect, 6, 6, 1, 1, green);
  collect.line(14, 1, 10, 5, green, 2);
  arrow_head(collect, 9, 6, -1, 1, green);
  collect.line(1, 14, 5, 10, green, 2);
  arrow_head(collect, 6, 9, 1, -1, green);
  collect.line(14, 14, 10, 10, green, 2);
  arrow_head(collect, 9, 9, -1, -1, green);
  icons['collect.png'] = png(collect.p, true);
  return icons;
}

module.exports = { draw_icons, png };
