#!/usr/bin/env node
// Validates one .gltf or .glb file with the gltf-validator package and prints its report as
// JSON on standard output. Usage: node validate-gltf.js <package folder> <file>
// Resources a .gltf names are read from the file's own folder only.
'use strict';

const fs = require('fs');
const path = require('path');

async function main() {
  const [packageFolder, file] = process.argv.slice(2);
  if (!packageFolder || !file) {
    console.error('usage: validate-gltf.js <package folder> <file>');
    process.exit(2);
  }
  const validator = require(path.resolve(packageFolder));
  const folder = path.dirname(path.resolve(file));
  const bytes = new Uint8Array(fs.readFileSync(file));
  const report = await validator.validateBytes(bytes, {
    uri: path.basename(file),
    maxIssues: 100,
    externalResourceFunction: (uri) => {
      const resolved = path.resolve(folder, decodeURIComponent(uri));
      if (path.dirname(resolved) !== folder) {
        return Promise.reject(new Error('resource outside the file\'s folder: ' + uri));
      }
      return new Promise((resolve, reject) => {
        fs.readFile(resolved, (error, data) => (error ? reject(error) : resolve(new Uint8Array(data))));
      });
    },
  });
  process.stdout.write(JSON.stringify(report));
}

main().catch((error) => {
  console.error(String(error && error.stack ? error.stack : error));
  process.exit(1);
});
