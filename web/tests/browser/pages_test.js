// The pages of the web interface in headless Chromium against the real node on 127.0.0.1:
//   node pages_test.js <mrv4qbnd> <artefact dir> <web files dir> <scratch dir outside /tmp>
// Prints one line per case and "N passed, N failed"; exits 77 (skipped) when the browser or
// the npm packages it needs are not there, 1 when a case failed.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const net = require('net');
const { spawn, spawnSync } = require('child_process');

const [program, artefacts, files_dir, scratch_root] = process.argv.slice(2);
const chromium_path = process.env.MRV_CHROMIUM || '/usr/bin/chromium';
const kLoose = 0.02;  // share of pixels a colour band may be found in

function skip(why) {
  console.log('SKIPPED: ' + why);
  process.exit(77);
}

let playwright, PNG;
try {
  playwright = require('playwright-core');
  PNG = require('pngjs').PNG;
} catch (e) {
  skip('npm playwright-core and pngjs are not installed (scripts/deps.sh need_browser)');
}
if (!fs.existsSync(chromium_path)) skip('no browser at ' + chromium_path);

function free_port() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const port = s.address().port;
      s.close(() => resolve(port));
    });
  });
}

function wait_until(test, seconds) {
  const end = Date.now() + seconds * 1000;
  return new Promise((resolve) => {
    const tick = () => {
      if (test()) return resolve(true);
      if (Date.now() > end) return resolve(false);
      setTimeout(tick, 50);
    };
    tick();
  });
}

// The node runs, where the system lets this process make a mount namespace (as root, or else
// in a user namespace of its own whose root is this user), with /tmp and /var/tmp of its own,
// so that its run and lock files never meet the machine's.
// The tree the program and this script run from stays visible where it lies below /tmp or
// /var/tmp: it is held open across the mounts and bound back from its descriptor.
function kept_dirs() {
  const kept = [];
  for (const top of ['/tmp', '/var/tmp']) {
    for (const p of [program, process.cwd(), __dirname, scratch_root]) {
      let real;
      try { real = fs.realpathSync(p); } catch (e) { continue; }
      if (!real.startsWith(top + '/')) continue;
      const d = top + '/' + real.slice(top.length + 1).split('/')[0];
      if (!kept.includes(d)) kept.push(d);
    }
  }
  return kept;
}
function private_tmp_script() {
  const q = (t) => "'" + t.replace(/'/g, "'\\''") + "'";
  let open = '', bind = '';
  kept_dirs().forEach((d, i) => {
    const fd = 5 + i;
    open += `exec ${fd}<${q(d)} && `;
    bind += ` && mkdir -p ${q(d)} && mount -c --bind /proc/self/fd/${fd} ${q(d)} && exec ${fd}<&-`;
  });
  return open + 'mount -t tmpfs tmpfs /tmp && mount -t tmpfs tmpfs /var/tmp' + bind +
         ' && exec "$0" "$@"';
}
const private_tmp_ways = [['--mount'], ['--user', '--map-root-user', '--mount']].map(
    (way) => ['unshare'].concat(way, ['--propagation', 'private', 'sh', '-c', private_tmp_script()]));
let private_tmp_found;
// The first way that works, or null; the node's user inside a user namespace is its root.
function private_tmp() {
  if (private_tmp_found === undefined) {
    private_tmp_found = private_tmp_ways.find((way) => spawnSync(
        way[0], way.slice(1).concat(['true']), { stdio: 'ignore' }).status === 0) || null;
  }
  return private_tmp_found;
}
function node_uid() {
  const way = private_tmp();
  return way && way.includes('--user') ? 0 : process.getuid();
}

// The node in a scratch directory; its host database names the node itself, or with a chief
// given (`more` holds -chief_host and -chief_port) it starts empty and the node checks in there.
async function start_node(dir, more = []) {
  const port = await free_port();
  const uid = node_uid();
  if (!more.includes('-chief_port')) {
    const hdb = path.join(dir, `mrv4qbn.u${uid}.p${port}.hosts.legacy`);
    fs.writeFileSync(hdb, `127.0.0.1 ${port} 7f000001 self 0 0 10f0000 0.5\n`, { mode: 0o600 });
  }
  const log = path.join(dir, 'node.log');
  const args = [program, '-process_mode', 'foreground', '-host', '127.0.0.1', '-network_mode',
                'explicit', '-port', String(port), '-tmp_dir', dir, '-logfile', log, '-loglevel',
                'LOG_DEBUG'].concat(more);
  const command = private_tmp() ? private_tmp().concat(args) : args;
  if (command === args) console.log('  (no private /tmp and /var/tmp: the node uses the machine\'s)');
  const child = spawn(command[0], command.slice(1),
                      { cwd: dir, env: { PATH: '/usr/bin:/bin', HOME: dir },
                        stdio: ['ignore', fs.openSync(path.join(dir, 'stdout'), 'w'),
                                fs.openSync(path.join(dir, 'stderr'), 'w')] });
  const up = await wait_until(() => fs.existsSync(log) &&
                                    fs.readFileSync(log, 'latin1').includes(' parent server: accept...'), 30);
  if (!up) throw new Error('the node did not start: ' + fs.readFileSync(path.join(dir, 'stderr'), 'latin1'));
  return { port, child, log, base: `http://127.0.0.1:${port}/` };
}

async function stop_node(node) {
  if (node.child.exitCode !== null) return;
  const ended = new Promise((resolve) => node.child.on('exit', resolve));
  node.child.kill('SIGTERM');
  const timer = setTimeout(() => node.child.kill('SIGKILL'), 20000);
  await ended;
  clearTimeout(timer);
}

// A page template of the source tree filled as the node fills it, for the pages that only a
// chief serves.
function template(name, node) {
  return fs.readFileSync(path.join(files_dir, name), 'latin1')
      .replace(/<:host:>|<:chief_host:>/g, '127.0.0.1')
      .replace(/<:port:>|<:chief_port:>/g, String(node.port))
      .replace(/<:support_host:>/g, '');
}

async function chief_page(page, node, name) {
  const status = await fetch_status(node, name);
  if (status == 200) return false;
  await page.route(node.base + name, (route) =>
      route.fulfill({ status: 200, contentType: 'text/html', body: template(name, node) }));
  return true;
}

// The node's answer to one GET: its status code and body.
function raw_get(node, target, headers = '') {
  return new Promise((resolve) => {
    const s = net.connect(node.port, '127.0.0.1',
                          () => s.end(`GET /${target} HTTP/1.1\r\n${headers}\r\n`));
    let text = '';
    s.on('data', (d) => { text += d.toString('latin1'); });
    s.on('close', () => {
      const end = /\r?\n\r?\n/.exec(text);
      resolve({ status: parseInt(text.split(' ')[1], 10),
                body: end ? text.slice(end.index + end[0].length) : '' });
    });
    s.on('error', () => resolve({ status: 0, body: '' }));
    s.setTimeout(10000, () => s.destroy());
  });
}

async function fetch_status(node, name) {
  return (await raw_get(node, name)).status;
}

function colour_share(png, test) {
  let n = 0;
  for (let i = 0; i < png.data.length; i += 4) if (test(png.data[i], png.data[i + 1], png.data[i + 2])) n++;
  return n / (png.width * png.height);
}

function near(r, g, b, hex, tolerance) {
  const c = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  return Math.abs(r - c[0]) <= tolerance && Math.abs(g - c[1]) <= tolerance && Math.abs(b - c[2]) <= tolerance;
}

// The most frequent colour of an image as "#rrggbb".
function main_colour(png) {
  const counts = new Map();
  for (let i = 0; i < png.data.length; i += 4) {
    const key = (png.data[i] << 16) | (png.data[i + 1] << 8) | png.data[i + 2];
    counts.set(key, (counts.get(key) || 0) + 1);
  }
  let best = 0, best_n = -1;
  for (const [key, n] of counts) if (n > best_n) { best = key; best_n = n; }
  return '#' + best.toString(16).padStart(6, '0');
}

function check_screenshot(file) {
  const png = PNG.sync.read(fs.readFileSync(file));
  const background = main_colour(png);
  if (background != '#fffbf4') throw new Error(`${file}: the main colour is ${background}`);
  // The top bar runs from #ddeebb to #eeffcc.
  const band = { width: png.width, height: 30, data: png.data.subarray(0, png.width * 30 * 4) };
  for (const hex of ['#ddeebb', '#eeffcc']) {
    const share = colour_share(band, (r, g, b) => near(r, g, b, hex, 6));
    if (share < kLoose) throw new Error(`${file}: the top bar lacks ${hex} (${share.toFixed(3)})`);
  }
}

async function wait_until_async(test, seconds) {
  const end = Date.now() + seconds * 1000;
  while (!(await test())) {
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, 100));
  }
  return true;
}

const cases = [];
function test(name, fn) { cases.push({ name, fn }); }
function expect_equal(got, want, what) {
  const a = JSON.stringify(got), b = JSON.stringify(want);
  if (a !== b) throw new Error(`${what}: got ${a}, want ${b}`);
}

test('format_uptime and encode_hex', async ({ page, node }) => {
  await page.goto(node.base + 'logfile.html');
  expect_equal(await page.evaluate(() => [0, 61, 3661, 90061].map(format_uptime)),
               ['', '1m 1s', '1h 1m ', '1d 1h '], 'format_uptime');
  await page.goto(node.base + 'skills.html');
  expect_equal(await page.evaluate(() => encode_hex('ab')), '6162', 'encode_hex');
  const link = await page.getAttribute('#body a', 'href');
  expect_equal(link, node.base + 'skill.html?identifier=7068345f636f7265', 'the skill link');
});

test('users page without users', async ({ page, node }) => {
  await page.goto(node.base + 'users.html');
  expect_equal(await page.$$eval('#body tr.data', (rows) => rows.map((r) => r.textContent)),
               ['No clients connected'], 'rows');
});

test('hosts caption of an empty document', async ({ page, node }) => {
  await chief_page(page, node, 'hosts.html');
  await page.route(node.base + 'hosts.xml', (route) =>
      route.fulfill({ status: 200, contentType: 'text/xml', body: '<hosts>\n</hosts>\n' }));
  await page.goto(node.base + 'hosts.html');
  await page.waitForFunction(() => $('#caption').text() != '');
  expect_equal(await page.textContent('#caption'), '0 hosts, 0 community threads', 'caption');
});

// One <host_info> of hosts.xml as a node answers it.
function host_info(o) {
  const leaves = Object.entries(o).map(([k, v]) => `\t\t<${k}>${v}</${k}>\n`).join('');
  return `\t<host_info>\n${leaves}\t</host_info>\n`;
}

test('hosts page: order, roles, operations and the caption after a release', async ({ page, node }) => {
  await chief_page(page, node, 'hosts.html');
  const own = { status: 'ok', host: '127.0.0.1', port: node.port, sys_hostname: 'a', launched_by: '',
                chief_host: '127.0.0.1', chief_port: node.port, is_chief: 'true', num_threads_comm: 4,
                num_threads_priv: 1, uptime: 61, version: '1.15.0', process_mode: 'daemon', performance: 2 };
  const loyal = Object.assign({}, own, { host: '127.0.0.1', port: 1, is_chief: 'false', launched_by: 'MIR4',
                                         num_threads_comm: 1, performance: 1 });
  const renegade = Object.assign({}, loyal, { port: 2, chief_host: 'elsewhere', chief_port: 9 });
  const doc = '<hosts>\n' + host_info(loyal) + host_info(renegade) + host_info(own) +
              '\t<host_info>\n\t\t<status>timeout</status>\n\t\t<host>127.0.0.1</host>\n' +
              '\t\t<port>3</port>\n\t</host_info>\n</hosts>\n';
  await page.route(node.base + 'hosts.xml', (route) =>
      route.fulfill({ status: 200, contentType: 'text/xml', body: doc }));
  await page.route(node.base + 'release.xml?host=127.0.0.1&port=3', (route) =>
      route.fulfill({ status: 200, contentType: 'text/xml', body: '<status>ok</status>' }));
  await page.goto(node.base + 'hosts.html');
  await page.waitForFunction(() => $('#caption').text() != '');
  const rows = await page.$$eval('#body tr.data', (rows) => rows.map((r) => [
    r.children[0].textContent, r.children[5].textContent, r.children[6].textContent,
    r.children[9].textContent,
    Array.from(r.querySelectorAll('img')).map((i) => i.getAttribute('src').replace('img/', '')).join(' ')]));
  const p = String(node.port);
  expect_equal(rows, [
    [`127.0.0.1:${p}`, 'chief', '4 / 1', '100.0%', 'restart.png terminate.png'],
    ['127.0.0.1:1', 'loyal', '1 / 1', '50.0%', 'restart.png terminate.png make_chief.png'],
    ['127.0.0.1:2', 'renegade', '1 / 1', '50.0%', 'empty.png remove.png'],
    ['127.0.0.1:3', 'unclear', '', '0.0%', 'empty.png remove.png'],
  ], 'rows');
  expect_equal(await page.textContent('#caption'), '4 hosts, 6 community threads', 'caption');
  await page.click('#body tr.data:nth-child(4) img[src="img/remove.png"]');
  await page.waitForFunction(() => $('#body tr.data').length == 3);
  expect_equal(await page.textContent('#caption'), '3 hosts, reload to count community threads',
               'caption after the release');
});

test('SEND PAGE TO KIV shows the answer of the support server', async ({ page, node }) => {
  await page.goto(node.base + 'logfile.html');
  const answers = [
    ['<id>17</id>', 'The ID of your transfer is 17'],
    ['<id>0</id><status>no room</status>', 'Transfer failed: no room'],
    ['', 'The request could not be sent.'],
  ];
  for (const [answer, shown] of answers) {
    await page.route(node.base + 'send_page_to_kiv.xml', (route) =>
        route.fulfill({ status: 200, contentType: 'text/xml', body: answer }));
    const dialogs = [];
    const handler = (d) => { dialogs.push(d.message()); d.accept(); };
    page.on('dialog', handler);
    await page.evaluate(() => send_page_to_kiv());
    await wait_until(() => dialogs.length >= 2, 5);
    page.off('dialog', handler);
    await page.unroute(node.base + 'send_page_to_kiv.xml');
    if (!/^This will send around \d+ bytes to KIV's support team\.\n/.test(dialogs[0] || ''))
      throw new Error('confirmation: ' + dialogs[0]);
    if (!dialogs[0].endsWith('Data will be sent as http-request on port 80 to .'))
      throw new Error('confirmation names the support host: ' + dialogs[0]);
    expect_equal(dialogs[1], shown, answer);
  }
});

test('network processes without responders and without a kill for the parent', async ({ page, node }) => {
  await page.goto(node.base + 'processes_network.html');
  const rows = await page.$$eval('#body tr.data', (rows) => rows.map((r) => ({
    category: r.children[4].textContent,
    kill: r.querySelector('img.op') != null,
  })));
  if (!rows.some((r) => r.category == 'parent')) throw new Error('no parent row: ' + JSON.stringify(rows));
  for (const r of rows) {
    if (r.category == 'responder') throw new Error('a responder row is listed');
    if (r.category == 'parent' && r.kill) throw new Error('the parent has a kill icon');
  }
  expect_equal(await page.textContent('#caption'), '1 host', 'caption');
});

test('a reopened snapshot does not double its rows', async ({ page, node }) => {
  for (const name of ['processes_network.html', 'logfile.html', 'properties.html']) {
    await page.goto(node.base + name);
    const count = () => page.$$eval('#body tr, #head_row td', (e) => e.length);
    const before = await count();
    const snapshot = '<html>' + await page.evaluate(() => document.documentElement.innerHTML) + '</html>';
    await page.route(node.base + 'snapshot.html', (route) =>
        route.fulfill({ status: 200, contentType: 'text/html', body: snapshot }));
    await page.goto(node.base + 'snapshot.html');
    expect_equal(await count(), before, name + ' reopened');
    await page.unroute(node.base + 'snapshot.html');
  }
});

test('RELINK refuses malformed entries', async ({ page, node }) => {
  await page.goto(node.base + 'properties.html');
  let sent = 0;
  page.on('request', (r) => { if (r.url().includes('relink.xml')) sent++; });
  const refusals = [
    ['a:b:c', 'Format should be host:port, please retry.'],
    ['nocolon', 'Format should be host:port, please retry.'],
    [':5', "Bad host:port specification: ':5', please retry."],
    ['h:0', "Bad host:port specification: 'h:0', please retry."],
    ['h:x', "Bad host:port specification: 'h:x', please retry."],
  ];
  for (const [entry, alert] of refusals) {
    const alerts = [];
    const handler = (d) => {
      if (d.type() == 'prompt') d.accept(entry);
      else { alerts.push(d.message()); d.dismiss(); }
    };
    page.on('dialog', handler);
    await page.click('#op_relink');
    await wait_until(() => alerts.length > 0, 5);
    page.off('dialog', handler);
    expect_equal(alerts, [alert], entry);
  }
  expect_equal(sent, 0, 'relink requests sent');
});

test('a process named with markup shows as text', async ({ page, node, dir }) => {
  const name = path.join(dir, '<i>&mrv4qbn');
  fs.copyFileSync('/bin/sleep', name);
  fs.chmodSync(name, 0o755);
  const sleeper = spawn(name, ['30'], { stdio: 'ignore' });
  try {
    await new Promise((r) => setTimeout(r, 200));
    await page.goto(node.base + 'processes.html');
    const comms = await page.$$eval('#body tr.data', (rows) => rows.map((r) => r.children[5].textContent));
    if (!comms.some((c) => c.includes('<i>&'))) throw new Error('not listed as text: ' + JSON.stringify(comms));
    expect_equal(await page.$$eval('#body i', (e) => e.length), 0, '<i> elements');
  } finally {
    sleeper.kill('SIGKILL');
  }
});

test('the load page polls every 2 seconds', async ({ page, node }) => {
  let polls = 0;
  page.on('request', (r) => { if (r.url().endsWith('/load.xml')) polls++; });
  await page.clock.install();
  await page.goto(node.base + 'load.html');
  await wait_until(() => polls >= 2, 10);
  const first = polls;
  await page.clock.runFor(2000);
  await wait_until(() => polls > first, 10);
  if (polls != first + 1) throw new Error(`after 2 s: ${polls - first} more polls`);
  expect_equal(await page.textContent('#caption'), '1 host', 'caption');
});

// Changes the communal thread count on the properties page as the operator does and waits
// for the reload; the dialogs shown on the way.
async function change_threads(page, value) {
  const dialogs = [];
  const handler = (d) => { dialogs.push(d.message()); d.accept(); };
  page.on('dialog', handler);
  const reloaded = page.waitForEvent('load');
  await page.evaluate((v) => $('#num_threads_comm').val(v).change(), value);
  await reloaded;
  page.off('dialog', handler);
  await page.waitForSelector('#num_threads_comm');
  return dialogs;
}

test('properties page: a refused setting is shown, an accepted one is not', async ({ page, node }) => {
  await page.goto(node.base + 'properties.html');
  const comm = await page.inputValue('#num_threads_comm');
  const other = comm == '1' ? '2' : '1';
  const cases = [
    ['999', ['attributes not set: refused: num_threads_comm 999 out of range'], comm],
    [other, [], other],
    [comm, [], comm],
  ];
  for (const [value, dialogs, shown] of cases) {
    expect_equal(await change_threads(page, value), dialogs, value + ': dialogs');
    expect_equal(await page.inputValue('#num_threads_comm'), shown, value + ': after the reload');
  }
});

// A port of its own that passes every byte to the node and back: the node's pages under
// another origin.
async function start_proxy(node) {
  const proxy = net.createServer((c) => {
    const u = net.connect(node.port, '127.0.0.1');
    c.pipe(u);
    u.pipe(c);
    c.on('error', () => u.destroy());
    u.on('error', () => c.destroy());
  });
  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  return proxy;
}

test('properties page of a node that is not the chief cannot read the answer', async ({ page, node, dir }) => {
  // The chief as another origin.
  const proxy = await start_proxy(node);
  const elsewhere = proxy.address().port;
  // A page the test fulfils has no address of its own; its node's address would let it reach
  // the chief on loopback as a page of the network does.
  await page.context().grantPermissions(['local-network-access']);
  try {
    await page.route(node.base + 'properties.html', async (route) => {
      const page_text = (await raw_get(node, 'properties.html')).body;
      const body = page_text.replace(`chief_port = "${node.port}"`, `chief_port = "${elsewhere}"`);
      route.fulfill({ status: 200, contentType: 'text/html', body });
    });
    await page.goto(node.base + 'properties.html');
    const comm = await page.inputValue('#num_threads_comm');
    const log = path.join(dir, 'node.log');
    const seen = fs.readFileSync(log, 'latin1').length;
    expect_equal(await change_threads(page, '999'), [], 'dialogs');
    const refusal = 'set_attribute.xml refused: num_threads_comm 999 out of range.';
    if (!await wait_until(() => fs.readFileSync(log, 'latin1').slice(seen).includes(refusal), 10))
      throw new Error('the chief did not refuse the value');
    expect_equal(await page.inputValue('#num_threads_comm'), comm, 'value after the reload');
  } finally {
    await page.context().clearPermissions();
    proxy.close();
  }
});

// A chief and a member on 127.0.0.1, as the README sets them up, both started with `more`,
// for the length of `fn`.
async function with_two_nodes(dir, fn, more = []) {
  const make = (name) => fs.mkdtempSync(path.join(dir, name + '.'));
  const chief = await start_node(make('chief'), more);
  let member;
  try {
    member = await start_node(make('member'), more.concat(['-chief_host', '127.0.0.1',
                                                           '-chief_port', String(chief.port)]));
    if (!await wait_until(() => fs.readFileSync(member.log, 'latin1').includes('check_in: success'), 20))
      throw new Error('the member did not check in');
    await fn(chief, member);
  } finally {
    if (member) await stop_node(member);
    await stop_node(chief);
  }
}

async function loglevel_of(node) {
  const doc = (await raw_get(node, 'properties.xml')).body;
  const m = /<name>loglevel<\/name>\s*<value>([^<]*)<\/value>/.exec(doc);
  return m ? m[1] : 'missing';
}

// Chooses a log level on the properties page as the operator does and waits for the reload.
async function choose_loglevel(page, value) {
  const reloaded = page.waitForEvent('load');
  await page.selectOption('#loglevel', value);
  await reloaded;
  await page.waitForSelector('#loglevel');
}

test('the page of a member changes its log level; the same page elsewhere cannot',
     async ({ page, dir }) => {
  // As the README starts them, and with the loopback network as their subnet.
  for (const more of [[], ['-subnet_a', '127.0.0.0/8']]) {
    await with_two_nodes(dir, async (chief, member) => {
      await page.goto(member.base + 'properties.html');
      expect_equal(await loglevel_of(member), 'LOG_DEBUG', 'at the start');
      await choose_loglevel(page, '6');
      if (!await wait_until_async(async () => await loglevel_of(member) == 'LOG_INFO', 10))
        throw new Error('the member kept ' + await loglevel_of(member) + ': ' +
                        fs.readFileSync(chief.log, 'latin1').split('\n')
                            .filter((l) => l.includes('refused')).join('; '));
      const proxy = await start_proxy(member);
      const elsewhere = `http://127.0.0.1:${proxy.address().port}`;
      try {
        await page.goto(elsewhere + '/properties.html');
        await choose_loglevel(page, '5');
        const refusal = `set_attribute.xml refused: not sent from a page of this network (${elsewhere})`;
        if (!await wait_until(() => fs.readFileSync(chief.log, 'latin1').includes(refusal), 10))
          throw new Error('the chief did not refuse the foreign page');
        expect_equal(await loglevel_of(member), 'LOG_INFO', 'after the foreign page');
      } finally {
        proxy.close();
      }
    }, more);
  }
});

// The rows of a processes page: category and whether the row has a kill icon.
function process_rows(page, category_column) {
  return page.$$eval('#body tr.data', (rows, c) => rows.map((r) => ({
    pid: r.children[c - 2].textContent,
    category: r.children[c].textContent,
    kill: r.querySelector('img.op') != null,
  })), category_column);
}

test('processes pages offer a kill only where the node kills', async ({ page, dir }) => {
  await with_two_nodes(dir, async (chief, member) => {
    const origin = `Origin: http://127.0.0.1:${chief.port}\r\n`;
    for (const [name, column] of [['processes.html', 2], ['processes_network.html', 4]]) {
      await page.goto(chief.base + name);
      const rows = await process_rows(page, column);
      const offered = rows.filter((r) => r.kill).map((r) => r.category);
      if (!rows.some((r) => r.category == 'undefined'))
        throw new Error(name + ': no other node\'s row');
      if (offered.length == 0 ||
          offered.some((c) => c == 'parent' || c == 'undefined' || c == 'responder'))
        throw new Error(name + ': kill offered for ' + JSON.stringify(offered));
    }
    // Processes of the chief's list without a kill icon: KILL refuses them and says why. The
    // responder that served the page is gone; another node's process is not the chief's.
    await page.goto(chief.base + 'processes.html');
    for (const category of ['responder', 'undefined']) {
      const row = (await process_rows(page, 2)).find((r) => r.category == category);
      if (!row) throw new Error('processes.html: no ' + category + ' row');
      const where = `127.0.0.1:${chief.port}`;
      const answer = await raw_get(
          chief, `kill.xml?host=127.0.0.1&port=${chief.port}&pid=${row.pid}&signum=SIGKILL`, origin);
      expect_equal(answer.body, `<status>refused: pid ${row.pid} is not a process of ${where}</status>\n`,
                   'kill of a process of the category ' + category);
    }
    expect_equal(member.child.exitCode, null, 'the member runs');
    // A kill the page offers, of the chief's UDP updater: the row goes.
    const own = (await process_rows(page, 2)).find((r) => r.kill && r.category == 'updater_udp');
    if (!own) throw new Error('no updater row to kill');
    const dialogs = [];
    page.on('dialog', (d) => { dialogs.push(d.message()); d.accept(); });
    const count = (await process_rows(page, 2)).length;
    await page.click(`#body tr.data:has(td:text-is("${own.pid}")) img.op`);
    if (!await wait_until_async(async () => (await process_rows(page, 2)).length == count - 1, 10))
      throw new Error(`the ${own.category} row stayed: ${JSON.stringify(dialogs)}`);
    expect_equal(dialogs, [], 'dialogs');
  });
});

test('make_chief.html on the chief refuses a host or port it cannot take', async ({ dir }) => {
  await with_two_nodes(dir, async (chief, member) => {
    const origin = `Origin: http://127.0.0.1:${chief.port}\r\n`;
    const cases = [
      [`host=<b>&port=${member.port}`, 'refused: host "&lt;b&gt;" is not a host name'],
      [`host=127.0.0.1&port=${member.port}0000`, `refused: port ${member.port}0000 out of range`],
      ['host=127.0.0.1&port=x', 'refused: port "x" is not a whole number'],
    ];
    for (const [query, status] of cases) {
      const answer = await raw_get(chief, 'make_chief.html?' + query, origin);
      expect_equal([answer.status, answer.body], [200, `<status>${status}</status>\n`], query);
    }
    const log = fs.readFileSync(chief.log, 'latin1');
    if (log.includes('send_rlnk')) throw new Error('a refused make_chief relinked');
  });
});

// The pages whose tables are drawn with the functions of mrv4qbn.js, each with an element
// that only its script makes.
const scripted_pages = [
  { name: 'ld_models.html', drawn: '#body tr.data' },
  { name: 'ld_model.html?model=4d495220436c6173736963204c44204d6f64656c', drawn: '#body tr.data' },
  { name: 'processes.html', drawn: '#body tr.data' },
  { name: 'skills.html', drawn: '#body a' },
  { name: 'skill.html?identifier=7068345f636f7265', drawn: '#body tr.data' },
  { name: 'users.html', drawn: '#body tr.data' },
  { name: 'load.html', drawn: '#body tr.data' },
];

test('the pages draw their tables with the shared script', async ({ page, node }) => {
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  for (const p of scripted_pages) {
    errors.length = 0;
    await page.goto(node.base + p.name);
    try {
      await page.waitForSelector(p.drawn, { state: 'attached', timeout: 10000 });
    } catch (e) {
      throw new Error(`${p.name}: ${p.drawn} not drawn (${errors.join('; ') || 'no script error'})`);
    }
    expect_equal(errors, [], p.name + ' script errors');
  }
});

test('screenshots of the home and properties pages', async ({ page, node }) => {
  fs.mkdirSync(artefacts, { recursive: true });
  const served = (await chief_page(page, node, 'index.html')) ? 'from its template' : 'by the chief';
  await page.goto(node.base + 'index.html');
  const home = path.join(artefacts, 'index.png');
  await page.screenshot({ path: home });
  check_screenshot(home);
  await page.goto(node.base + 'properties.html');
  const props = path.join(artefacts, 'properties.png');
  await page.screenshot({ path: props });
  check_screenshot(props);
  console.log(`  screenshots in ${artefacts} (home page ${served})`);
});

async function main() {
  fs.mkdirSync(scratch_root, { recursive: true });
  const dir = fs.mkdtempSync(path.join(scratch_root, 'web_browser.'));
  let context, node, passed = 0, failed = 0;
  try {
    try {
      context = await playwright.chromium.launchPersistentContext(path.join(dir, 'profile'), {
        executablePath: chromium_path, headless: true, viewport: { width: 1024, height: 700 },
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
               '--disable-background-networking', '--disable-component-update', '--disable-sync'],
      });
    } catch (e) {
      skip('the browser does not start: ' + e.message.split('\n')[0]);
    }
    // Nothing leaves the loopback network.
    await context.route((url) => url.hostname != '127.0.0.1', (route) => route.abort());
    node = await start_node(dir);
    for (const c of cases) {
      const page = await context.newPage();
      page.setDefaultTimeout(15000);
      try {
        await c.fn({ page, node, dir });
        console.log('ok     ' + c.name);
        passed++;
      } catch (e) {
        console.log('FAILED ' + c.name + ': ' + e.message);
        failed++;
      }
      await page.close();
    }
  } finally {
    if (context) await context.close();
    if (node) await stop_node(node);
    fs.rmSync(dir, { recursive: true, force: true });
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed == 0 ? 0 : 1);
}

main().catch((e) => {
  console.log('FAILED: ' + e.message);
  process.exit(1);
});
