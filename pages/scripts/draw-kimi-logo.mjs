// Draws the Kimi lettermark (216 × 216, WebP with alpha) into src/assets/kimi.webp
// with the machine's Chromium. Run by hand when the mark changes; the file is committed.
import { writeFileSync } from "node:fs";
import { chromium } from "playwright-core";

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--disable-gpu", "--disable-background-networking", "--disable-component-update", "--no-first-run"],
});
const page = await browser.newPage();
const dataUrl = await page.evaluate(() => {
  const size = 216;
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = size;
  const g = canvas.getContext("2d");
  // Rounded square, transparent outside.
  const r = 48;
  g.beginPath();
  g.moveTo(r, 0);
  g.arcTo(size, 0, size, size, r);
  g.arcTo(size, size, 0, size, r);
  g.arcTo(0, size, 0, 0, r);
  g.arcTo(0, 0, size, 0, r);
  g.closePath();
  g.fillStyle = "#111111";
  g.fill();
  // The letter K from three strokes.
  g.strokeStyle = "#ffffff";
  g.lineWidth = 26;
  g.lineCap = "round";
  g.beginPath();
  g.moveTo(70, 52);
  g.lineTo(70, 164);
  g.moveTo(146, 52);
  g.lineTo(84, 110);
  g.lineTo(148, 164);
  g.stroke();
  // A blue dot at the top right.
  g.fillStyle = "#1783FF";
  g.beginPath();
  g.arc(168, 50, 14, 0, Math.PI * 2);
  g.fill();
  return canvas.toDataURL("image/webp", 0.92);
});
await browser.close();
const bytes = Buffer.from(dataUrl.split(",")[1], "base64");
writeFileSync(new URL("../src/assets/kimi.webp", import.meta.url), bytes);
console.log(`kimi.webp: ${bytes.length} bytes`);
