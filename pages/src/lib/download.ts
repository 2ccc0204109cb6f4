// Handing a text to the web view as a file download.
export const CSV_MEDIA_TYPE = "text/csv;charset=utf-8;";
export const EXPORT_FILE_NAME = "ledgerlark-30-days.csv";

export function downloadText(text: string, fileName: string, mediaType: string) {
  const url = URL.createObjectURL(new Blob([text], { type: mediaType }));
  const a = document.createElement("a");
  a.href = url;
  a.download = fileName;
  a.style.display = "none";
  document.body.appendChild(a);
  a.click();
  a.remove();
  // The download has taken the data once the click is handled.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
