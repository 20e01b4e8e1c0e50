// Reads a JSON array of texts and writes, for each, what Node's WHATWG `URL` makes of it as an
// absolute URL: its href, or null when it refuses it.
import { readFileSync } from 'node:fs';

const inputs = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const hrefs = inputs.map((text) => {
  try {
    return new URL(text).href;
  } catch {
    return null;
  }
});
process.stdout.write(JSON.stringify(hrefs));
