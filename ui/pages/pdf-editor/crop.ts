// The crop dialog's rules: which region counts, which part of the full image it
// names, and the image that a crop button stores.

export interface PixelRegion {
  x: number;
  y: number;
  width: number;
  height: number;
}

// A region under one displayed pixel either way counts as none.
export function usableRegion(region: PixelRegion | null | undefined): PixelRegion | null {
  if (!region || !(region.width >= 1) || !(region.height >= 1)) return null;
  return region;
}

export interface CropPlan {
  // The drawing surface: the region's displayed size, in whole pixels.
  surface: { width: number; height: number };
  // The part of the full image drawn onto the whole surface.
  source: PixelRegion;
}

export function cropPlan(
  region: PixelRegion,
  natural: { width: number; height: number },
  displayed: { width: number; height: number },
): CropPlan {
  const sx = natural.width / displayed.width;
  const sy = natural.height / displayed.height;
  return {
    surface: { width: Math.round(region.width), height: Math.round(region.height) },
    source: { x: region.x * sx, y: region.y * sy, width: region.width * sx, height: region.height * sy },
  };
}

// PNG and JPEG are stored as chosen; anything else is redrawn as a PNG first.
export function isStorableImage(dataUrl: string): boolean {
  return /^data:image\/(png|jpeg|jpg)[;,]/i.test(dataUrl);
}

export function decodeImage(dataUrl: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("the image could not be read"));
    image.src = dataUrl;
  });
}

function drawToPng(
  image: CanvasImageSource,
  surface: { width: number; height: number },
  source: PixelRegion | null,
): string | null {
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, surface.width);
  canvas.height = Math.max(1, surface.height);
  const context = canvas.getContext("2d");
  if (!context) return null;
  if (source) {
    context.drawImage(image, source.x, source.y, source.width, source.height, 0, 0, canvas.width, canvas.height);
  } else {
    context.drawImage(image, 0, 0, canvas.width, canvas.height);
  }
  return canvas.toDataURL("image/png");
}

// "Use Full Image": the chosen data URL, or a PNG redraw of a type the save cannot
// embed. Rejects when the image does not decode.
export async function fullImageDataUrl(dataUrl: string): Promise<string> {
  const image = await decodeImage(dataUrl);
  if (isStorableImage(dataUrl)) return dataUrl;
  return drawToPng(image, { width: image.naturalWidth, height: image.naturalHeight }, null) ?? dataUrl;
}

// "Save Cropped": the region at the resolution it was shown in the dialog. Without a
// drawing surface the uncropped image is stored instead.
export async function croppedDataUrl(
  dataUrl: string,
  region: PixelRegion,
  displayed: { width: number; height: number },
): Promise<string> {
  const image = await decodeImage(dataUrl);
  const plan = cropPlan(region, { width: image.naturalWidth, height: image.naturalHeight }, displayed);
  return drawToPng(image, plan.surface, plan.source) ?? (await fullImageDataUrl(dataUrl));
}
