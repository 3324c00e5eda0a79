// An independent MCP client built on the official TypeScript SDK: connects,
// initialises, lists the tools and calls one.
//
//   node client.mjs --http http://127.0.0.1:7777/mcp
//   node client.mjs --stdio-command build/bin/korvane --headless --mcp-stdio
//   node client.mjs --stdio-self     (the parent process is the server,
//                                     on this process's stdin and stdout)
//
// A trailing --protocol VERSION makes the client ask for that protocol
// version instead of the SDK's latest, as an older client would.
//
// With KORVANE_FLOW_FLOPPY (a floppy image holding our boot-sector test
// program) and KORVANE_FLOW_DIR (a folder for state files) it also boots the
// floppy and drives the machine the way an agent would: run to the program's
// key loop and read its registers, step frames, read the screen, type, read
// memory and the BIOS log, save and restore a state and take a screenshot.
//
// NODE_PATH must name the node_modules folder that holds the SDK
// (install.sh prints its parent). Exit code 0 on success, 1 on failure.

import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import path from 'node:path';

const require = createRequire(import.meta.url);
function sdk(sub) {
  const roots = (process.env.NODE_PATH || '').split(path.delimiter).filter(Boolean);
  return import(require.resolve('@modelcontextprotocol/sdk/' + sub, { paths: roots }));
}

const { Client } = await sdk('client/index.js');
const { LATEST_PROTOCOL_VERSION } = await sdk('types.js');
const { ReadBuffer, serializeMessage } = await sdk('shared/stdio.js');

function log(text) {
  process.stderr.write(`[client] ${text}\n`);
}

// A client transport over this process's own standard input and output.
class SelfStdioTransport {
  constructor() {
    this.buffer = new ReadBuffer();
  }
  async start() {
    process.stdin.on('data', (chunk) => {
      this.buffer.append(chunk);
      for (;;) {
        let message;
        try {
          message = this.buffer.readMessage();
        } catch (error) {
          this.onerror?.(error);
          continue;
        }
        if (message === null) break;
        this.onmessage?.(message);
      }
    });
    process.stdin.on('end', () => this.onclose?.());
  }
  async send(message) {
    process.stdout.write(serializeMessage(message));
  }
  async close() {
    process.stdin.pause();
    this.onclose?.();
  }
}

async function makeTransport(args) {
  if (args[0] === '--http') {
    const { StreamableHTTPClientTransport } = await sdk('client/streamableHttp.js');
    const headers = {};
    if (process.env.KORVANE_MCP_HTTP_TOKEN) {
      headers.Authorization = `Bearer ${process.env.KORVANE_MCP_HTTP_TOKEN}`;
    }
    return new StreamableHTTPClientTransport(new URL(args[1]), { requestInit: { headers } });
  }
  if (args[0] === '--stdio-command') {
    const { StdioClientTransport } = await sdk('client/stdio.js');
    return new StdioClientTransport({ command: args[1], args: args.slice(2), stderr: 'inherit' });
  }
  if (args[0] === '--stdio-self') return new SelfStdioTransport();
  throw new Error('usage: client.mjs --http URL | --stdio-command CMD [ARGS] | --stdio-self');
}

function check(condition, what) {
  if (!condition) throw new Error(`check failed: ${what}`);
}

// Calls a tool and gives its answer: the parsed JSON of a text answer, or the
// content element itself (an image).
async function tool(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 120000 });
  const first = result.content?.[0];
  check(first, `${name} answered`);
  if (first.type !== 'text') return first;
  let value;
  try {
    value = JSON.parse(first.text);
  } catch {
    value = first.text;
  }
  check(!result.isError, `${name}: ${first.text}`);
  return value;
}

async function stepUntilScreenHas(client, text, rounds) {
  for (let i = 0; i < rounds; ++i) {
    const step = await tool(client, 'debug_step_frame', { frames: 10 });
    check(step.success === true, `debug_step_frame: ${JSON.stringify(step)}`);
    const screen = await tool(client, 'get_text_screen');
    if (screen.lines.join('\n').includes(text)) return screen;
  }
  throw new Error(`screen never showed ${text}`);
}

async function bootFlow(client) {
  const floppy = process.env.KORVANE_FLOW_FLOPPY;
  const dir = process.env.KORVANE_FLOW_DIR;
  const loaded = await tool(client, 'load_media', { file_path: floppy });
  check(loaded.success === true, `load_media: ${JSON.stringify(loaded)}`);

  // The sector loads known register values, prints its prompt and then
  // waits for keys inside the BIOS, which uses the registers for itself; a
  // run to its key loop (xor ah,ah; int 16h) stops where the program left
  // them.
  const sector = readFileSync(floppy).subarray(0, 512);
  let keyLoop = sector.indexOf(Buffer.from([0x30, 0xe4, 0xcd, 0x16]));
  if (keyLoop < 0) keyLoop = sector.indexOf(Buffer.from([0x32, 0xe4, 0xcd, 0x16]));
  check(keyLoop >= 0, 'the boot sector has its key loop');
  const target = (0x7c00 + keyLoop).toString(16).toUpperCase().padStart(8, '0');
  // The machine was already running without a disk when the floppy went
  // in; a reset boots it from the floppy now instead of at the BIOS's
  // next boot retry.
  const reset = await tool(client, 'debug_reset', { boot: 'floppy1', stop_at_start: false });
  check(reset.success === true && reset.paused === false, `debug_reset: ${JSON.stringify(reset)}`);
  const runTo = await tool(client, 'debug_run_to_cursor', { address: target });
  check(runTo.success === true && runTo.address === target, `debug_run_to_cursor: ${JSON.stringify(runTo)}`);
  let stopped = null;
  for (let i = 0; i < 600 && !stopped; ++i) {
    const status = await tool(client, 'debug_get_status');
    if (status.paused === true && status.breakpoint?.kind === 'run_to') stopped = status;
    else await new Promise((resolve) => setTimeout(resolve, 50));
  }
  check(stopped, 'the machine stopped at the key loop');
  const regs = await tool(client, 'get_i386_status');
  check(regs.eax === '1234ABCD' && regs.ebx === 'CAFEF00D', `registers at the key loop: ${regs.eax} ${regs.ebx}`);
  check((await tool(client, 'debug_continue')).success === true, 'debug_continue');
  log(`stopped at the key loop ${target} with EAX=${regs.eax} EBX=${regs.ebx}`);

  await stepUntilScreenHas(client, 'KORVANE BOOT TEST', 60);
  await stepUntilScreenHas(client, 'READY>', 20);
  log('boot sector running');

  const memory = await tool(client, 'read_memory', { area: 1, offset: '600', size: 8 });
  check(memory.data === '4B 52 56 54 45 53 54 21', `read_memory: ${JSON.stringify(memory)}`);
  const bios = await tool(client, 'get_bios_log');
  check(String(bios.text).includes('SeaBIOS'), 'BIOS log holds the banner');

  const typed = await tool(client, 'keyboard_type', { text: 'abc' });
  check(typed.success === true, `keyboard_type: ${JSON.stringify(typed)}`);
  const echoed = await stepUntilScreenHas(client, 'READY> abc', 10);
  log('typed text echoed');

  const state = path.join(dir, 'flow.state');
  check((await tool(client, 'save_state', { file_path: state })).success === true, 'save_state');
  const typedMore = await tool(client, 'keyboard_type', { text: 'zz' });
  check(typedMore.success === true, 'second keyboard_type');
  await stepUntilScreenHas(client, 'READY> abczz', 10);
  const restored = await tool(client, 'load_state', { file_path: state });
  check(restored.success === true && restored.frame_restored === true, `load_state: ${JSON.stringify(restored)}`);
  const after = await tool(client, 'get_text_screen');
  check(JSON.stringify(after.lines) === JSON.stringify(echoed.lines), 'screen restored with the state');
  log('state saved and restored');

  const shot = await tool(client, 'get_screenshot');
  check(shot.type === 'image' && shot.mimeType === 'image/png', 'screenshot is a PNG image');
  const png = Buffer.from(shot.data, 'base64');
  check(png.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])), 'PNG signature');
  check(png.toString('latin1', 12, 16) === 'IHDR', 'IHDR chunk');
  const width = png.readUInt32BE(16), height = png.readUInt32BE(20);
  check(width > 0 && height > 0, 'screenshot size');
  log(`screenshot ${width}x${height}`);
}

// Rewrites the version that the client's initialize asks for.
function pinProtocol(transport, version) {
  const send = transport.send.bind(transport);
  transport.send = async (message, options) => {
    if (message.method === 'initialize') {
      message = { ...message, params: { ...message.params, protocolVersion: version } };
    }
    return send(message, options);
  };
}

async function main() {
  const args = process.argv.slice(2);
  check(LATEST_PROTOCOL_VERSION === '2025-11-25', `SDK speaks ${LATEST_PROTOCOL_VERSION}`);
  let expectedVersion = '2025-11-25';
  const pin = args.indexOf('--protocol');
  if (pin >= 0) {
    expectedVersion = args[pin + 1];
    args.splice(pin, 2);
  }
  const transport = await makeTransport(args);
  if (pin >= 0) pinProtocol(transport, expectedVersion);
  const client = new Client({ name: 'korvane-sdk-check', version: '1.0.0' });
  await client.connect(transport, { timeout: 20000 });

  const info = client.getServerVersion();
  check(info?.name === 'korvane-mcp-server', 'server name');
  const caps = client.getServerCapabilities();
  check(caps?.tools && caps?.resources, 'tools and resources capabilities');
  if (transport.protocolVersion !== undefined) {
    check(transport.protocolVersion === expectedVersion, `negotiated ${transport.protocolVersion}`);
  }
  log(`initialized with ${info.name} ${info.version}`);

  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  check(new Set(names).size === names.length, 'distinct tool names');
  check(tools.length === 107 || (tools.length === 19 && names.includes('execute_tool')),
        `tool count ${tools.length}`);
  for (const tool of tools) check(tool.inputSchema?.type === 'object', `${tool.name} inputSchema`);
  log(`listed ${tools.length} tools, first ${names[0]}, last ${names[names.length - 1]}`);

  // Every tool answers: a result, or a tool error while its handler is
  // missing; never a protocol error.
  const result = await client.callTool({ name: 'debug_get_status', arguments: {} });
  check(Array.isArray(result.content) && result.content.length === 1, 'one content element');
  check(result.content[0].type === 'text', 'text content');
  JSON.parse(result.content[0].text);
  log(`called debug_get_status: isError=${result.isError} ${result.content[0].text}`);

  let refused = false;
  try {
    await client.callTool({ name: 'debug_pause', arguments: { unexpected: 1 } });
  } catch (error) {
    refused = String(error.message).includes("Unexpected parameter 'unexpected'");
  }
  check(refused, 'invalid arguments refused with -32602');

  if (process.env.KORVANE_FLOW_FLOPPY) await bootFlow(client);

  await client.close();
  log('OK');
}

main().then(
  () => process.exit(0),
  (error) => {
    log(`FAILED: ${error.stack || error}`);
    process.exit(1);
  },
);
