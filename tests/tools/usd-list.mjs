#!/usr/bin/env node
// Loads one .usda, .usdc or .usdz file with the tinyusdz package and prints what it found:
// "prim <path> <type>" for every prim outside variant sets, in the order of the layer text,
// then "mesh <path>" for every mesh of the scene. With --api, each prim line that applies API
// schemas is followed by "api <path> <schema>" per schema. Usage:
// node usd-list.mjs <package folder> <file> [--api]
// Exit status 3 when the package refuses the file (its error on standard error).
import fs from 'fs';
import path from 'path';
import { pathToFileURL } from 'url';

const [packageFolder, file, option] = process.argv.slice(2);
const listApiSchemas = option === '--api';
if (!packageFolder || !file) {
  console.error('usage: usd-list.mjs <package folder> <file>');
  process.exit(2);
}

// The package is a browser build: it starts in node when a window object exists and node's
// version is hidden while the module initialises.
async function loadModule() {
  const factory = (await import(pathToFileURL(path.join(packageFolder, 'tinyusdz.js')).href)).default;
  globalThis.window = globalThis;
  const versions = Object.getOwnPropertyDescriptor(process.versions, 'node');
  Object.defineProperty(process.versions, 'node', { value: undefined, configurable: true, writable: true });
  try {
    return await factory({ wasmBinary: fs.readFileSync(path.join(packageFolder, 'tinyusdz.wasm')) });
  } finally {
    Object.defineProperty(process.versions, 'node', versions);
  }
}

// Prim paths and types from the layer text: a prim header ("def Xform "name"") opens a scope
// at the next "{" line; any other line ending in "{" opens an anonymous scope (variant sets,
// dictionaries, time samples), and prims inside a variant set are not listed.
function listPrims(text) {
  const scopes = [];
  let pending = null;
  const lines = [];
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    const header = line.match(/^(def|over|class)\s+(?:([A-Za-z_][\w:]*)\s+)?"([^"]+)"/);
    const inVariant = scopes.some((s) => s.variant);
    if (header) {
      const parent = [...scopes].reverse().find((s) => s.path !== undefined);
      pending = { path: (parent ? parent.path : '') + '/' + header[3], type: header[2] || '' };
      if (!inVariant) lines.push(`prim ${pending.path} ${pending.type}`);
      if (line.endsWith('{')) {
        scopes.push({ path: pending.path, variant: false });
        pending = null;
      }
      continue;
    }
    const schemas = line.match(/^(?:prepend |append )?apiSchemas = \[(.*)\]/);
    if (schemas && pending && listApiSchemas && !inVariant) {
      for (const name of schemas[1].matchAll(/"([^"]+)"/g)) lines.push(`api ${pending.path} ${name[1]}`);
      continue;
    }
    if (line === '{' && pending) {
      scopes.push({ path: pending.path, variant: false });
      pending = null;
    } else if (line.endsWith('{')) {
      scopes.push({ variant: line.startsWith('variantSet ') || scopes.some((s) => s.variant) });
    } else if (line.startsWith('}')) {
      scopes.pop();
    }
  }
  return lines;
}

const module = await loadModule();
const bytes = new Uint8Array(fs.readFileSync(file));
const name = path.basename(file);
const layerLoader = new module.TinyUSDZLoaderNative();
if (!layerLoader.loadAsLayerFromBinary(bytes, name)) {
  console.error(layerLoader.error());
  process.exit(3);
}
const out = listPrims(layerLoader.layerToString());
const sceneLoader = new module.TinyUSDZLoaderNative();
if (!sceneLoader.loadFromBinary(bytes, name)) {
  console.error(sceneLoader.error());
  process.exit(3);
}
for (let i = 0; i < sceneLoader.numMeshes(); ++i) out.push(`mesh ${sceneLoader.getMesh(i).absPath}`);
console.log(out.join('\n'));
