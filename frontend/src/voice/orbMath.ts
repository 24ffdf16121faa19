// The voice orb's motion: simplex noise over a shuffled permutation table, and where each vertex
// of the sphere goes and which colour it takes on a frame.

const GRADIENTS = [
  [1, 1, 0], [-1, 1, 0], [1, -1, 0], [-1, -1, 0],
  [1, 0, 1], [-1, 0, 1], [1, 0, -1], [-1, 0, -1],
  [0, 1, 1], [0, -1, 1], [0, 1, -1], [0, -1, -1],
];

export type Noise3D = (x: number, y: number, z: number) => number;

// 3D simplex noise; the table is 0..255 shuffled with `random` and repeated to 512 entries, so
// each orb moves differently.
export function createNoise3D(random: () => number = Math.random): Noise3D {
  const base = Array.from({ length: 256 }, (_, i) => i);
  for (let i = 255; i > 0; --i) {
    const j = Math.floor(random() * (i + 1));
    [base[i], base[j]] = [base[j], base[i]];
  }
  const perm = new Uint8Array(512);
  for (let i = 0; i < 512; ++i) perm[i] = base[i & 255];

  const F3 = 1 / 3;
  const G3 = 1 / 6;
  const corner = (gi: number, x: number, y: number, z: number) => {
    const t = 0.6 - x * x - y * y - z * z;
    if (t < 0) return 0;
    const g = GRADIENTS[gi];
    return t * t * t * t * (g[0] * x + g[1] * y + g[2] * z);
  };

  return (xin, yin, zin) => {
    const s = (xin + yin + zin) * F3;
    const i = Math.floor(xin + s);
    const j = Math.floor(yin + s);
    const k = Math.floor(zin + s);
    const t = (i + j + k) * G3;
    const x0 = xin - (i - t);
    const y0 = yin - (j - t);
    const z0 = zin - (k - t);
    let i1, j1, k1, i2, j2, k2;
    if (x0 >= y0) {
      if (y0 >= z0) [i1, j1, k1, i2, j2, k2] = [1, 0, 0, 1, 1, 0];
      else if (x0 >= z0) [i1, j1, k1, i2, j2, k2] = [1, 0, 0, 1, 0, 1];
      else [i1, j1, k1, i2, j2, k2] = [0, 0, 1, 1, 0, 1];
    } else if (y0 < z0) [i1, j1, k1, i2, j2, k2] = [0, 0, 1, 0, 1, 1];
    else if (x0 < z0) [i1, j1, k1, i2, j2, k2] = [0, 1, 0, 0, 1, 1];
    else [i1, j1, k1, i2, j2, k2] = [0, 1, 0, 1, 1, 0];
    const ii = i & 255;
    const jj = j & 255;
    const kk = k & 255;
    const g0 = perm[ii + perm[jj + perm[kk]]] % 12;
    const g1 = perm[ii + i1 + perm[jj + j1 + perm[kk + k1]]] % 12;
    const g2 = perm[ii + i2 + perm[jj + j2 + perm[kk + k2]]] % 12;
    const g3 = perm[ii + 1 + perm[jj + 1 + perm[kk + 1]]] % 12;
    return (
      32 *
      (corner(g0, x0, y0, z0) +
        corner(g1, x0 - i1 + G3, y0 - j1 + G3, z0 - k1 + G3) +
        corner(g2, x0 - i2 + 2 * G3, y0 - j2 + 2 * G3, z0 - k2 + 2 * G3) +
        corner(g3, x0 - 1 + 3 * G3, y0 - 1 + 3 * G3, z0 - 1 + 3 * G3))
    );
  };
}

export const ORB_DEEP = { h: 345, s: 0.62, l: 0.46 };
export const ORB_LIGHT = { h: 350, s: 0.72, l: 0.76 };

export interface OrbVertex {
  radius: number;
  light: boolean;
}

// For a vertex with noise value `w`: its distance from the centre along its undeformed direction,
// and whether it takes the light colour.
export function orbVertex(t: number, index: number, w: number, active: boolean, volume: number): OrbVertex {
  const amplitude = active ? 3 : 1.5;
  const level = active ? Math.max(0.15, volume) : 0.08;
  const radius = 10 + 4 * level * amplitude + 2.5 * w * level * amplitude;
  // The remainder keeps the sign of the sum, as the colour rule says.
  const phase = (t * 0.012 + 0.05 * index + w) % 1;
  return { radius, light: phase >= 0.55 };
}
