// Decodes a PKWARE DCL stream with node-pkware, as an independent check of
// our decoder: node pkware_explode.mjs <npm folder> <input> <output>
import { readFileSync, writeFileSync } from 'node:fs';

const [npm, input, output] = process.argv.slice(2);
const { explode } = await import(`${npm}/node_modules/node-pkware/dist/simple/index.js`);
const bytes = readFileSync(input);
const result = explode(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
writeFileSync(output, new Uint8Array(result));
