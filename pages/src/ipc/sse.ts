// A reader of a server-sent event stream that is fed byte chunks as they arrive.
// Chunks may split anywhere: inside a line, between "\r" and "\n", or inside a
// multi-byte character.

export interface SseMessage {
  event: string;
  data: string;
}

export class SseReader {
  private readonly decoder = new TextDecoder("utf-8");
  private buffer = "";
  private eventName = "";
  private dataLines: string[] = [];
  private pendingCr = false;

  /** Feeds one chunk; returns the events it completed, in order. */
  push(chunk: Uint8Array | string): SseMessage[] {
    const text = typeof chunk === "string" ? chunk : this.decoder.decode(chunk, { stream: true });
    return this.consume(text);
  }

  private consume(text: string): SseMessage[] {
    const out: SseMessage[] = [];
    let start = 0;
    let i = 0;
    // A "\r" that ended the previous chunk already ended its line; a "\n" right
    // after it belongs to the same line break.
    if (this.pendingCr && text.startsWith("\n")) {
      start = i = 1;
    }
    this.pendingCr = false;
    for (; i < text.length; i++) {
      const c = text[i];
      if (c !== "\n" && c !== "\r") continue;
      this.line(this.buffer + text.slice(start, i), out);
      this.buffer = "";
      if (c === "\r") {
        if (i + 1 === text.length) this.pendingCr = true;
        else if (text[i + 1] === "\n") i++;
      }
      start = i + 1;
    }
    this.buffer += text.slice(start);
    return out;
  }

  private line(line: string, out: SseMessage[]) {
    if (line === "") {
      if (this.dataLines.length > 0) {
        out.push({ event: this.eventName || "message", data: this.dataLines.join("\n") });
      }
      this.eventName = "";
      this.dataLines = [];
      return;
    }
    if (line.startsWith(":")) return; // comment (keep-alive)
    const colon = line.indexOf(":");
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? "" : line.slice(colon + 1);
    if (value.startsWith(" ")) value = value.slice(1);
    if (field === "event") this.eventName = value;
    else if (field === "data") this.dataLines.push(value);
  }
}
