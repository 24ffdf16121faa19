// A slowly turning wireframe sphere whose surface ripples with simplex noise, livelier while the
// microphone is open.
import { useEffect, useRef } from "react";
import {
  BufferAttribute,
  Color,
  Group,
  IcosahedronGeometry,
  Mesh,
  MeshBasicMaterial,
  PerspectiveCamera,
  Scene,
  Vector3,
  WebGLRenderer,
} from "three";

import { createNoise3D, ORB_DEEP, ORB_LIGHT, orbVertex } from "./orbMath";

export function VoiceOrb({ active, volume, size }: { active: boolean; volume: number; size: number }) {
  const host = useRef<HTMLDivElement>(null);
  // Read on every frame, so that a change takes effect without rebuilding the scene.
  const inputs = useRef({ active, volume });
  inputs.current = { active, volume };

  useEffect(() => {
    const container = host.current;
    if (!container) return;
    let renderer: WebGLRenderer;
    try {
      renderer = new WebGLRenderer({ alpha: true, antialias: true });
    } catch (error) {
      console.error("[voice] the orb cannot be drawn:", error);
      return;
    }
    renderer.setPixelRatio(Math.min(window.devicePixelRatio, 2));
    renderer.setSize(size, size);
    renderer.setClearColor(0x000000, 0);
    container.appendChild(renderer.domElement);

    const scene = new Scene();
    const camera = new PerspectiveCamera(20, 1, 1, 100);
    camera.position.set(0, 0, 100);
    camera.lookAt(0, 0, 0);
    const group = new Group();
    scene.add(group);
    const geometry = new IcosahedronGeometry(10, 8);
    const material = new MeshBasicMaterial({ wireframe: true, vertexColors: true });
    group.add(new Mesh(geometry, material));

    const position = geometry.getAttribute("position") as BufferAttribute;
    const rest = Float32Array.from(position.array as Float32Array);
    const colours = new Float32Array(position.count * 3);
    geometry.setAttribute("color", new BufferAttribute(colours, 3));
    const deep = new Color().setHSL(ORB_DEEP.h / 360, ORB_DEEP.s, ORB_DEEP.l);
    const light = new Color().setHSL(ORB_LIGHT.h / 360, ORB_LIGHT.s, ORB_LIGHT.l);
    const noise = createNoise3D();
    const n = new Vector3();

    let frame = 0;
    const draw = (t: number) => {
      group.rotation.y += 0.008;
      group.rotation.x += 0.002;
      const { active: on, volume: level } = inputs.current;
      for (let i = 0; i < position.count; ++i) {
        n.set(rest[i * 3], rest[i * 3 + 1], rest[i * 3 + 2]).normalize();
        const w = noise(n.x + t * 7e-5, n.y + t * 8e-5, n.z + t * 9e-5);
        const vertex = orbVertex(t, i, w, on, level);
        position.setXYZ(i, n.x * vertex.radius, n.y * vertex.radius, n.z * vertex.radius);
        const colour = vertex.light ? light : deep;
        colours[i * 3] = colour.r;
        colours[i * 3 + 1] = colour.g;
        colours[i * 3 + 2] = colour.b;
      }
      position.needsUpdate = true;
      (geometry.getAttribute("color") as BufferAttribute).needsUpdate = true;
      geometry.computeVertexNormals();
      renderer.render(scene, camera);
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);

    return () => {
      cancelAnimationFrame(frame);
      renderer.dispose();
      geometry.dispose();
      material.dispose();
      renderer.domElement.remove();
    };
  }, [size]);

  return <div ref={host} className="voice-orb" data-orb-size={size} />;
}
