import { describe, expect, it } from "vitest";

import { createNoise3D, orbVertex } from "./orbMath";

// A fixed random source, so that a table is the same from run to run.
function seeded(seed: number) {
  return () => {
    seed = (seed * 16807) % 2147483647;
    return (seed - 1) / 2147483646;
  };
}

describe("orbVertex", () => {
  it.each([
    // active, volume, noise: the level is at least 0.15 while active and 0.08 when idle
    [true, 0.3, 0, 10 + 4 * 0.3 * 3],
    [true, 0.05, 0, 10 + 4 * 0.15 * 3],
    [true, 0.3, 1, 10 + 4 * 0.9 + 2.5 * 0.9],
    [false, 0.9, -1, 10 + 4 * 0.08 * 1.5 - 2.5 * 0.08 * 1.5],
  ])("active %s at volume %s with noise %s sits at radius %s", (active, volume, w, radius) => {
    expect(orbVertex(0, 0, w, active, volume).radius).toBeCloseTo(radius, 10);
  });

  it.each([
    // t, index, noise -> light colour
    [0, 0, 0.54, false],
    [0, 0, 0.55, true],
    [0, 10, 0.1, true], // 0.5 + 0.1
    [100, 0, 0.3, false], // 1.2 + 0.3 = 1.5 -> 0.5
    [0, 0, -0.9, false], // a negative remainder is below 0.55
    [0, 0, 1.6, true], // 0.6
  ])("at t=%s vertex %s with noise %s is light: %s", (t, index, w, light) => {
    expect(orbVertex(t, index, w, true, 0.3).light).toBe(light);
  });
});

describe("createNoise3D", () => {
  it("stays within [-1, 1], varies smoothly, and differs between tables", () => {
    const a = createNoise3D(seeded(7));
    const b = createNoise3D(seeded(8));
    let differs = false;
    for (let i = 0; i < 500; ++i) {
      const [x, y, z] = [Math.sin(i) * 3, Math.cos(i * 1.3) * 3, i * 0.01];
      const value = a(x, y, z);
      expect(Math.abs(value)).toBeLessThanOrEqual(1);
      expect(Math.abs(a(x + 1e-4, y, z) - value)).toBeLessThan(0.01);
      if (Math.abs(value - b(x, y, z)) > 0.05) differs = true;
    }
    expect(differs).toBe(true);
  });
});
