// The crop dialog: name the image and store it whole or a rectangle drawn on it.
import { useRef, useState } from "react";
import ReactCrop, { type Crop, type PixelCrop } from "react-image-crop";
import "react-image-crop/dist/ReactCrop.css";
import {
  Button,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  Input,
  Label,
} from "../../kit";
import { croppedDataUrl, fullImageDataUrl, usableRegion } from "./crop";

export interface CropImageDialogProps {
  open: boolean;
  imageDataUrl: string | null;
  defaultName: string;
  onOpenChange: (open: boolean) => void;
  // Resolves once the image is stored; the dialog is closed by the caller.
  onSave: (dataUrl: string, name: string) => Promise<void>;
}

export function CropImageDialog({ open, imageDataUrl, defaultName, onOpenChange, onSave }: CropImageDialogProps) {
  const [crop, setCrop] = useState<Crop>();
  const [completedCrop, setCompletedCrop] = useState<PixelCrop | null>(null);
  const [cropName, setCropName] = useState(defaultName);
  const imageRef = useRef<HTMLImageElement>(null);
  const region = usableRegion(completedCrop);

  const save = async (makeImage: (source: string) => Promise<string>) => {
    if (!imageDataUrl) return;
    let dataUrl: string;
    try {
      dataUrl = await makeImage(imageDataUrl);
    } catch (failure) {
      console.error("Failed to read image:", failure);
      return;
    }
    try {
      await onSave(dataUrl, cropName === "" ? defaultName : cropName);
    } catch (failure) {
      console.error("Failed to save image:", failure);
    }
  };

  const saveCropped = () => {
    const image = imageRef.current;
    if (!region || !image) return;
    void save((source) => croppedDataUrl(source, region, { width: image.width, height: image.height }));
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-w-[42rem]">
        <DialogHeader>
          <DialogTitle>Crop Image</DialogTitle>
          <DialogDescription>Select the area you want to use, or use the full image</DialogDescription>
        </DialogHeader>
        <div className="space-y-4">
          <div className="space-y-2">
            <Label htmlFor="crop-name">Name</Label>
            <Input
              id="crop-name"
              value={cropName}
              placeholder={defaultName}
              onChange={(event) => setCropName(event.target.value)}
            />
          </div>
          {imageDataUrl && (
            <div className="flex max-h-[400px] justify-center overflow-auto rounded-md border border-border bg-muted/40">
              <ReactCrop crop={crop} onChange={(pixels) => setCrop(pixels)} onComplete={(pixels) => setCompletedCrop(pixels)}>
                <img ref={imageRef} src={imageDataUrl} alt="Crop preview" className="max-h-[350px] max-w-full" />
              </ReactCrop>
            </div>
          )}
          <p className="text-xs text-muted-foreground">
            Click and drag to select a crop region, or leave empty to use the full image
          </p>
        </div>
        <DialogFooter className="gap-2">
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button variant="secondary" onClick={() => void save(fullImageDataUrl)}>
            Use Full Image
          </Button>
          <Button disabled={!region} onClick={saveCropped}>
            {region ? "Save Cropped" : "Select Area to Crop"}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
