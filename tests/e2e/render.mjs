// Renders every page of a PDF file with one of the JavaScript renderers, on white, as binary
// PPM files <prefix>-<page>.ppm (pages from 1):
//   node render.mjs pdfjs|pdfium <file.pdf> <dpi> <prefix>
// Exit status 0 when every page was drawn; 1 with a message on stderr otherwise. The packages
// are looked up in the folder named by VX_E2E_NODE_MODULES (the node_modules folder the setup
// script installs), so the script can stay in the source tree.

import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const [engine, file, dpiText, prefix] = process.argv.slice(2);
const dpi = Number(dpiText);
if (!engine || !file || !(dpi > 0) || !prefix) {
    console.error('usage: render.mjs pdfjs|pdfium <file.pdf> <dpi> <prefix>');
    process.exit(2);
}
const modules = process.env.VX_E2E_NODE_MODULES;
if (!modules) {
    console.error('render.mjs: VX_E2E_NODE_MODULES is not set');
    process.exit(2);
}
const require = createRequire(path.join(modules, 'x.js'));

// One page as PPM from rows of 4-byte pixels; `order` gives the offsets of red, green, blue.
function writePpm(page, width, height, pixels, stride, order) {
    const header = Buffer.from(`P6\n${width} ${height}\n255\n`, 'ascii');
    const body = Buffer.alloc(width * height * 3);
    for (let y = 0; y < height; ++y) {
        let from = y * stride;
        let to = y * width * 3;
        for (let x = 0; x < width; ++x, from += 4, to += 3) {
            body[to] = pixels[from + order[0]];
            body[to + 1] = pixels[from + order[1]];
            body[to + 2] = pixels[from + order[2]];
        }
    }
    fs.writeFileSync(`${prefix}-${page}.ppm`, Buffer.concat([header, body]));
}

// Device pixels for a page of `points`, as the command-line renderers count them.
const pixelsFor = (points) => Math.max(1, Math.ceil((points * dpi) / 72 - 1e-6));

async function renderPdfjs(data) {
    const pdfjs = await import(
        pathToFileURL(require.resolve('pdfjs-dist/legacy/build/pdf.mjs')).href
    );
    // The decoders of fax and JPEG 2000 pictures are WebAssembly files the package ships;
    // without their folder fax pictures come out blank.
    const wasm = path.join(path.dirname(require.resolve('pdfjs-dist/package.json')), 'wasm');
    const task = pdfjs.getDocument({
        data,
        wasmUrl: pathToFileURL(wasm).href + '/',
        disableFontFace: true,
        isEvalSupported: false,
        useSystemFonts: false,
        verbosity: 0,
    });
    const document = await task.promise;
    for (let n = 1; n <= document.numPages; ++n) {
        const page = await document.getPage(n);
        const base = page.getViewport({ scale: 1 });
        const width = pixelsFor(base.width);
        const height = pixelsFor(base.height);
        const viewport = page.getViewport({ scale: width / base.width });
        const { canvas, context } = document.canvasFactory.create(width, height);
        context.fillStyle = '#ffffff';
        context.fillRect(0, 0, width, height);
        await page.render({ canvas, canvasContext: context, viewport }).promise;
        const image = context.getImageData(0, 0, width, height);
        writePpm(n, width, height, image.data, width * 4, [0, 1, 2]);
        page.cleanup();
    }
    await task.destroy();
}

async function renderPdfium(data) {
    const { init } = await import(pathToFileURL(require.resolve('@embedpdf/pdfium')).href);
    const wasm = path.join(path.dirname(require.resolve('@embedpdf/pdfium')), 'pdfium.wasm');
    const pdfium = await init({ wasmBinary: fs.readFileSync(wasm) });
    pdfium.PDFiumExt_Init();
    const heap = pdfium.pdfium;
    const buffer = heap.wasmExports.malloc(data.length);
    heap.HEAPU8.set(data, buffer);
    const document = pdfium.FPDF_LoadMemDocument(buffer, data.length, '');
    if (!document) {
        throw new Error(`cannot open the document (error ${pdfium.FPDF_GetLastError()})`);
    }
    const count = pdfium.FPDF_GetPageCount(document);
    for (let n = 1; n <= count; ++n) {
        const page = pdfium.FPDF_LoadPage(document, n - 1);
        if (!page) {
            throw new Error(`cannot load page ${n}`);
        }
        const width = pixelsFor(pdfium.FPDF_GetPageWidthF(page));
        const height = pixelsFor(pdfium.FPDF_GetPageHeightF(page));
        const bitmap = pdfium.FPDFBitmap_Create(width, height, 0);
        pdfium.FPDFBitmap_FillRect(bitmap, 0, 0, width, height, 0xffffffff);
        pdfium.FPDF_RenderPageBitmap(bitmap, page, 0, 0, width, height, 0, 0);
        const stride = pdfium.FPDFBitmap_GetStride(bitmap);
        const at = pdfium.FPDFBitmap_GetBuffer(bitmap);
        // The heap may have grown while rendering: take the view afresh. Pixels are B, G, R, x.
        const pixels = heap.HEAPU8.subarray(at, at + stride * height);
        writePpm(n, width, height, pixels, stride, [2, 1, 0]);
        pdfium.FPDFBitmap_Destroy(bitmap);
        pdfium.FPDF_ClosePage(page);
    }
    pdfium.FPDF_CloseDocument(document);
    heap.wasmExports.free(buffer);
}

try {
    const data = new Uint8Array(fs.readFileSync(file));
    if (engine === 'pdfjs') {
        await renderPdfjs(data);
    } else if (engine === 'pdfium') {
        await renderPdfium(data);
    } else {
        throw new Error(`unknown renderer '${engine}'`);
    }
} catch (error) {
    console.error(`render.mjs ${engine}: ${error && error.message ? error.message : error}`);
    process.exit(1);
}
