import { confidence_class } from "../lib/usage/gauge";

// A small label of how a figure was obtained; the style prints it in capitals.
export function ConfidenceChip({ confidence }: { confidence: string }) {
  return <span className={`confidence-chip ${confidence_class(confidence)}`}>{confidence}</span>;
}
