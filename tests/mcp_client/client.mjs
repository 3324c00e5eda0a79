// An independent MCP client built on the official TypeScript SDK: connects,
// initialises, lists the tools and calls one.
//
//   node client.mjs --http http://127.0.0.1:7777/mcp
//   node client.mjs --stdio-command build/bin/korvane --headless --mcp-stdio
//   node client.mjs --stdio-self     (the parent process is the server,
//                                     on this process's stdin and stdout)
//
// NODE_PATH must name the node_modules folder that holds the SDK
// (install.sh prints its parent). Exit code 0 on success, 1 on failure.

import { createRequire } from 'node:module';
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

async function main() {
  const args = process.argv.slice(2);
  check(LATEST_PROTOCOL_VERSION === '2025-11-25', `SDK speaks ${LATEST_PROTOCOL_VERSION}`);
  const transport = await makeTransport(args);
  const client = new Client({ name: 'korvane-sdk-check', version: '1.0.0' });
  await client.connect(transport, { timeout: 20000 });

  const info = client.getServerVersion();
  check(info?.name === 'korvane-mcp-server', 'server name');
  const caps = client.getServerCapabilities();
  check(caps?.tools && caps?.resources, 'tools and resources capabilities');
  if (transport.protocolVersion !== undefined) {
    check(transport.protocolVersion === '2025-11-25', `negotiated ${transport.protocolVersion}`);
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
